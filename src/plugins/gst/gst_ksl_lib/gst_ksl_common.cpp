// Record initialisation, device selection, connection, acquisition and the
// property dispatch.
#include "gst_ksl_common.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gst_ksl_internal.h"
#include "gst_ksl_properties.h"

// Drives one global camera record through a backend's table of function slots. The normal order is
// reset, select a device, connect, apply properties, read back what is in force, acquire, then
// stop and disconnect; selection fills the dev pointer the later steps rely on. The connected and
// acquiring flags follow successful backend calls and make repeated starts and stops harmless. A
// separately kept camera count lets a failed selection be explained to the user afterwards.
static GstDebugCategory* ks_camerasrc_gstksllib_debug = nullptr;
#define GST_CAT_DEFAULT ks_camerasrc_gstksllib_debug

// Static storage begins zeroed, so the string fields that the first ks_camera_init clears are null
// rather than garbage.
KsCamerasrc camobj;

namespace {

// Constants the record starts with; never freed.
const char default_autogain[] = "Off";
const char default_autoexposure[] = "Once";
const char default_trigger_source[] = "Software";
const char default_trigger_selector[] = "FrameBurstStart";

// Compares addresses, not text: an "Off" stored by ks_camera_set_string is a heap copy and must be
// freed, while default_autogain must not. A new default constant has to be added here, or it would
// reach g_free.
bool is_default(const char* text) {
  return text == default_autogain || text == default_autoexposure ||
         text == default_trigger_source || text == default_trigger_selector;
}

int reported_camera_count = -1;
KsCameraInfo chosen_camera = {};
KsCameraFrame reported_frame = {};
bool frame_delivered = false;
bool chosen_reported = false;
// Why the last selection by serial number failed; empty when it did not.
std::string serial_failure;

bool set_flipx(KsCamerasrc* camera, const char* feature) {
  return ksl_device_set_boolean_feature_value(camera, feature, camera->flipx != FALSE);
}

bool set_flipy(KsCamerasrc* camera, const char* feature) {
  return ksl_device_set_boolean_feature_value(camera, feature, camera->flipy != FALSE);
}

// Ties a property to the function that sends its stored value to the camera; apply gets the
// feature name the backend gave for that id.
struct Setter {
  propid id;
  bool (*apply)(KsCamerasrc*, const char*);
  const char* failure;
};

// A property without a row, such as PROP_TRIGGERSOURCE, is refused by ks_camera_set_properties
// even if the backend names a feature for it.
const Setter setters[] = {
    {PROP_WIDTH, ks_camera_set_width, "Failed to set camera width\n"},
    {PROP_HEIGHT, ks_camera_set_height, "Failed to set camera height\n"},
    {PROP_PIXEL_FORMAT, ks_camera_set_pixel_format, "Failed to set camera pixel format\n"},
    {PROP_FLIPX, set_flipx, "Failed to set camera flipx\n"},
    {PROP_FLIPY, set_flipy, "Failed to set camera flipy\n"},
    {PROP_OFFSETX, ks_camera_set_offsetx, "Failed to set camera offsetx\n"},
    {PROP_OFFSETY, ks_camera_set_offsety, "Failed to set camera offsety\n"},
    {PROP_FPS, ks_camera_set_frame_rate, "Failed to set custom fps\n"},
    {PROP_BLACKLEVEL, ks_camera_set_black_level, "Failed to set black level\n"},
    {PROP_GAIN, ks_camera_set_gain, "Failed to set gain level\n"},
    {PROP_AUTOGAIN, ks_camera_set_auto_gain, "Failed to set auto gain\n"},
    {PROP_GAMMA, ks_camera_set_gamma, "Failed to do gamma correction\n"},
    {PROP_BINNINGH, ks_camera_set_binningh, "Failed to set binning horizontal\n"},
    {PROP_BINNINGV, ks_camera_set_binningv, "Failed to set binning vertical\n"},
    {PROP_CONTINUOUS, ks_camera_set_mode, "Failed to set contnuous mode\n"},
    {PROP_EXPOSURE, ks_camera_set_exposure, "Failed to set exposure\n"},
    {PROP_AUTOEXPOSURE, ks_camera_set_auto_exposure, "Failed to set auto eposure\n"},
};

}  // namespace

GstDebugCategory* ksl_new_debug_category() {
  GstDebugCategory* category = nullptr;
  GST_DEBUG_CATEGORY_INIT(category, "gstksllib", 0, "gst ksl library");
  return category;
}

void gst_ksl_common_log() {
  static gsize once = 0;
  // One thread creates the category while others wait, so functions that log can call this first
  // without knowing whether another already did.
  if (g_once_init_enter(&once)) {
    ks_camerasrc_gstksllib_debug = ksl_new_debug_category();
    g_once_init_leave(&once, 1);
  }
}

void ksl_log_empty_slot(const char* slot) {
  gst_ksl_common_log();
  GST_WARNING("Camera backend has no %s operation\n", slot);
}

void ksl_report_camera_count(int count) { reported_camera_count = count; }

int ksl_reported_camera_count() { return reported_camera_count; }

void ksl_report_frame(bool has_number, uint64_t number, bool has_timestamp, uint64_t timestamp_ns) {
  reported_frame = KsCameraFrame{has_number, number, has_timestamp, timestamp_ns};
}

void ksl_report_chosen_camera(const char* model, const char* serial) {
  chosen_camera = KsCameraInfo{};
  g_strlcpy(chosen_camera.model, model != nullptr ? model : "", sizeof chosen_camera.model);
  g_strlcpy(chosen_camera.serial, serial != nullptr ? serial : "", sizeof chosen_camera.serial);
  chosen_reported = true;
}

namespace {

// The backend's list of cameras; false when it cannot enumerate.
bool backend_list(camera_dev* dev, std::vector<KsCameraInfo>* cameras) {
  int count = -1;
  for (size_t room = 16;; room = static_cast<size_t>(count)) {
    cameras->assign(room, KsCameraInfo{});
    count = ksl_list_cameras(dev, cameras->data(), static_cast<int>(room));
    if (count < 0 || static_cast<size_t>(count) <= room) break;
  }
  if (count < 0) return false;
  cameras->resize(static_cast<size_t>(count));
  return true;
}

// The index of the camera with serial number `serial`, or -1 with the reason
// kept for ks_camera_selection_failure.
int32_t index_of_serial(camera_dev* dev, const char* serial) {
  std::vector<KsCameraInfo> cameras;
  if (!backend_list(dev, &cameras)) {
    serial_failure = "Could not enumerate the cameras to find serial number " + std::string(serial);
    return -1;
  }
  std::string found;
  for (size_t i = 0; i < cameras.size() && i <= static_cast<size_t>(G_MAXINT32); ++i) {
    if (std::strcmp(cameras[i].serial, serial) == 0) return static_cast<int32_t>(i);
    found += (found.empty() ? "" : ", ") + std::string(cameras[i].serial);
  }
  serial_failure =
      "No camera with serial number " + std::string(serial) +
      (found.empty() ? std::string(": no camera found") : ": the cameras found have " + found);
  return -1;
}

}  // namespace

// Returns string literals that callers must not free, and null for ids with no camera feature
// here, such as PROP_CAMERA or PROP_SETFPS.
const char* ksl_feature_name(propid id) {
  switch (id) {
    case PROP_WIDTH:
      return "Width";
    case PROP_HEIGHT:
      return "Height";
    case PROP_PIXEL_FORMAT:
      return "PixelFormat";
    case PROP_FLIPX:
      return "ReverseX";
    case PROP_FLIPY:
      return "ReverseY";
    case PROP_OFFSETX:
      return "OffsetX";
    case PROP_OFFSETY:
      return "OffsetY";
    case PROP_FPS:
      return "AcquisitionFrameRate";
    case PROP_BLACKLEVEL:
      return "BlackLevel";
    case PROP_GAIN:
      return "Gain";
    case PROP_AUTOGAIN:
      return "GainAuto";
    case PROP_GAMMA:
      return "Gamma";
    case PROP_BINNINGH:
      return "BinningHorizontal";
    case PROP_BINNINGV:
      return "BinningVertical";
    // The sense is reversed: a camera runs continuously when its trigger mode is off.
    case PROP_CONTINUOUS:
      return "TriggerMode";
    case PROP_EXPOSURE:
      return "ExposureTime";
    case PROP_AUTOEXPOSURE:
      return "ExposureAuto";
    default:
      return nullptr;
  }
}

// Stores a private copy, or null when given null. After a reset, setting autogain to "Once" leaves
// the constant alone and stores a copy; setting it again frees that copy.
void ks_camera_set_string(const char** field, const char* value) {
  // Copy first: `value` may be the field's own string.
  char* copy = g_strdup(value);
  if (*field != nullptr && !is_default(*field)) g_free(const_cast<char*>(*field));
  *field = copy;
}

KsCamerasrc* ks_camera_record(void) { return &camobj; }

void ks_camera_init(KsCamerasrc* camera, camera_type type) {
  gst_ksl_common_log();
  gst_ksl_properties_log();
  gst_ksl_dev_log();
  ks_camera_set_string(&camera->pixel_format, nullptr);
  ks_camera_set_string(&camera->autogain, nullptr);
  ks_camera_set_string(&camera->autoexposure, nullptr);
  ks_camera_set_string(&camera->trigger_source, nullptr);
  ks_camera_set_string(&camera->trigger_selector, nullptr);
  ks_camera_set_string(&camera->serial, nullptr);

  camera->connected = false;
  camera->acquiring = false;
  camera->frame_count = 0;
  camera->type = (type == CAMERA_TYPE_HIK || type == CAMERA_TYPE_FLIR) ? type : CAMERA_TYPE_NONE;
  camera->camera_id = -1;
  camera->haldebug = 0;
  camera->width = 0;
  camera->height = 0;
  camera->num_buffers = -1;
  camera->binningh = 1;
  camera->binningv = 1;
  camera->autogain = default_autogain;
  camera->autoexposure = default_autoexposure;
  camera->trigger_source = default_trigger_source;
  camera->trigger_selector = default_trigger_selector;
  camera->flipx = FALSE;
  camera->flipy = FALSE;
  camera->setfps = FALSE;
  camera->continuous = TRUE;
  camera->offsetx = KS_CAMERA_OFFSET_UNSET;
  camera->offsety = KS_CAMERA_OFFSET_UNSET;
  camera->blacklevel = 0.0;
  camera->fps = 0.0;
  camera->gain = 0.0;
  camera->gamma = 1.0;
  camera->exposure = 0.0;
}

bool ks_camera_select_device(KsCamerasrc* camera) {
  gst_ksl_common_log();
  if (camera->type != CAMERA_TYPE_HIK && camera->type != CAMERA_TYPE_FLIR) {
    GST_INFO("Invalid camera type\n");
    return false;
  }
  camera->dev = get_dev(camera->type);
  if (camera->dev == nullptr) {
    GST_ERROR("Camera backend has no table\n");
    return false;
  }
  if (camera->dev->print_level != nullptr) *camera->dev->print_level = camera->haldebug;
  if (camera->dev->init == nullptr) {
    ksl_log_empty_slot("init");
    return false;
  }
  camera->dev->init();
  ksl_report_camera_count(-1);
  chosen_reported = false;
  serial_failure.clear();
  int32_t id = camera->camera_id;
  const bool by_serial = camera->serial != nullptr && camera->serial[0] != '\0';
  if (by_serial) {
    id = index_of_serial(camera->dev, camera->serial);
    if (id < 0) return false;
  }
  if (!ksl_call(camera->dev, KSL_SLOT(device_enumerate), false, camera->dev, id)) return false;
  // The list just read names the camera even when the backend does not.
  if (by_serial && !chosen_reported) ksl_report_chosen_camera("", camera->serial);
  return true;
}

bool ks_camera_chosen(const KsCamerasrc*, KsCameraInfo* chosen) {
  if (!chosen_reported || chosen == nullptr) return false;
  *chosen = chosen_camera;
  return true;
}

int ks_camera_is_present(const KsCamerasrc* camera) {
  if (!chosen_reported || chosen_camera.serial[0] == '\0' || camera->dev == nullptr) return -1;
  std::vector<KsCameraInfo> cameras;
  if (!backend_list(camera->dev, &cameras)) return -1;
  bool unreadable = false;
  for (const KsCameraInfo& listed : cameras) {
    if (std::strcmp(listed.serial, chosen_camera.serial) == 0) return 1;
    unreadable = unreadable || listed.serial[0] == '\0';
  }
  // A camera whose serial number could not be read may be this one.
  return unreadable ? -1 : 0;
}

bool ks_camera_connect_device(KsCamerasrc* camera) {
  // A failed connect leaves the flag unset, and ks_camera_disconnect_device then has nothing to
  // close.
  if (!ksl_call(camera->dev, KSL_SLOT(connect_device), false, camera->dev)) return false;
  camera->connected = true;
  return true;
}

// Sends a value already stored in the record, so the caller must set the field first. Two gates
// apply: the backend must name the feature and the table must have a row. If PROP_GAIN is named
// "Gain", ks_camera_set_gain runs with "Gain".
bool ks_camera_set_properties(KsCamerasrc* camera, propid id) {
  gst_ksl_common_log();
  const char* feature = nullptr;
  if (camera->dev != nullptr && camera->dev->get_feature_name != nullptr) {
    feature = camera->dev->get_feature_name(id);
  }
  if (feature == nullptr) {
    GST_ERROR("Camera property with id: %d not supported\n", static_cast<int>(id));
    return false;
  }
  for (const Setter& setter : setters) {
    if (setter.id != id) continue;
    if (setter.apply(camera, feature)) return true;
    GST_ERROR("%s", setter.failure);
    return false;
  }
  GST_ERROR("Error: Property not supported\n");
  return false;
}

bool ks_camera_start_acquisition(KsCamerasrc* camera) {
  if (camera->acquiring) return true;
  if (!ksl_call(camera->dev, KSL_SLOT(start_acquisition), false, camera->dev)) return false;
  camera->acquiring = true;
  return true;
}

bool ks_camera_stop_acquisition(KsCamerasrc* camera) {
  if (!camera->acquiring) return true;
  // On failure acquiring stays set, so a later call tries to stop again.
  if (!ksl_call(camera->dev, KSL_SLOT(stop_acquisition), false, camera->dev)) return false;
  camera->acquiring = false;
  return true;
}

bool ks_camera_disconnect_device(KsCamerasrc* camera) {
  // The result is ignored on purpose: a camera that will not stop is still disconnected.
  if (camera->acquiring) ks_camera_stop_acquisition(camera);
  if (!camera->connected) return true;
  // On failure connected stays set, so the disconnect can be tried again.
  if (!ksl_call(camera->dev, KSL_SLOT(disconnect_device), false, camera->dev)) return false;
  camera->connected = false;
  // Closing ends acquisition even when stopping it failed: left set, the
  // flag would keep the next start from starting acquisition at all.
  camera->acquiring = false;
  return true;
}

bool ks_camera_soft_trigger(KsCamerasrc* camera) {
  return ksl_call(camera->dev, KSL_SLOT(soft_trigger), false, camera->dev);
}

const void* ks_camera_buffer_get_data(KsCamerasrc* camera, unsigned int* size) {
  unsigned int ignored = 0;
  reported_frame = KsCameraFrame{};
  const void* frame = ksl_call(camera->dev, KSL_SLOT(get_one_frame), nullptr, camera->dev,
                               size != nullptr ? size : &ignored);
  frame_delivered = frame != nullptr;
  return frame;
}

uint32_t ks_camera_frame_capacity(const KsCamerasrc* camera) {
  if (camera->dev == nullptr || !camera->acquiring) return 0;
  return ksl_frame_capacity(camera->dev);
}

bool ks_camera_buffer_get_data_into(KsCamerasrc* camera, void* destination, uint32_t capacity,
                                    uint32_t* size) {
  uint32_t ignored = 0;
  reported_frame = KsCameraFrame{};
  frame_delivered =
      camera->dev != nullptr &&
      ksl_get_one_frame_into(camera->dev, destination, capacity, size != nullptr ? size : &ignored);
  return frame_delivered;
}

bool ks_camera_frame_info(const KsCamerasrc*, KsCameraFrame* frame) {
  if (!frame_delivered || frame == nullptr) return false;
  *frame = reported_frame;
  return true;
}

bool ks_camera_release_buffer(KsCamerasrc* camera) {
  return ksl_call(camera->dev, KSL_SLOT(release_capture_buffer), false, camera->dev);
}

namespace {

// Width and height are read independently, and a failed read leaves that field at its reset value.
// The shared variable is used only after a successful read, so a width never ends up as the
// height.
void read_size(KsCamerasrc* camera, KsCameraInForce* in_force) {
  camera_dev* dev = camera->dev;
  if (dev->get_feature_name == nullptr) return;
  int64_t value = 0;
  const char* width = dev->get_feature_name(PROP_WIDTH);
  if (width != nullptr && ksl_device_get_integer_feature_value(camera, width, &value)) {
    in_force->width = value;
  }
  const char* height = dev->get_feature_name(PROP_HEIGHT);
  if (height != nullptr && ksl_device_get_integer_feature_value(camera, height, &value)) {
    in_force->height = value;
  }
}

void read_pixel_format(KsCamerasrc* camera, KsCameraInForce* in_force) {
  camera_dev* dev = camera->dev;
  if (dev->get_pixel_format == nullptr) return;
  const char* format = dev->get_pixel_format(dev);
  if (format == nullptr || format[0] == '\0') return;
  // A backend may name a format it cannot map with a stand-in name: a format
  // other than the one asked for counts only once the camera has taken it.
  const bool asked =
      camera->pixel_format != nullptr && std::strcmp(format, camera->pixel_format) == 0;
  // This test may write to the camera. With "BGR8" asked and reported, the name is accepted at
  // once; with nothing asked and "Mono8" reported, it is set first, and a refusal marks the format
  // unknown.
  if (asked || (dev->set_pixel_format != nullptr && dev->set_pixel_format(dev, format))) {
    g_strlcpy(in_force->pixel_format, format, sizeof in_force->pixel_format);
  } else {
    in_force->format_unknown = true;
  }
}

// Read after every setting, since exposure and binning change what the
// camera achieves; a triggered camera runs at the pace of its triggers.
void read_frame_rate(KsCamerasrc* camera, KsCameraInForce* in_force) {
  camera_dev* dev = camera->dev;
  if (!camera->continuous || dev->get_camera_frame_rate == nullptr) return;
  const double rate = dev->get_camera_frame_rate(dev);
  // Infinity would pass the > 0 test alone, hence isfinite. A rate of 0, a negative one or NaN
  // leaves frame_rate at its reset value.
  if (std::isfinite(rate) && rate > 0) in_force->frame_rate = rate;
}

}  // namespace

void ks_camera_read_in_force(KsCamerasrc* camera, KsCameraInForce* in_force) {
  *in_force = KsCameraInForce{};
  if (camera->dev == nullptr) return;
  read_size(camera, in_force);
  read_pixel_format(camera, in_force);
  // Comes last because read_pixel_format may set a format, which can change the rate the camera
  // achieves.
  read_frame_rate(camera, in_force);
}

namespace {

constexpr int kMaxEntries = 64;

// The entries of `feature` joined into `out`; false when it is no enumeration.
bool read_entries(camera_dev* dev, const char* feature, char* current, size_t current_size,
                  std::string* out) {
  KsEntryName entries[kMaxEntries];
  KsEntryName now = {};
  const int count = ksl_enum_entries(dev, feature, entries, kMaxEntries, &now);
  if (count < 0) return false;
  for (int i = 0; out != nullptr && i < count && i < kMaxEntries; ++i) {
    if (!out->empty()) out->append(", ");
    out->append(entries[i].text);
  }
  if (current != nullptr) g_strlcpy(current, now.text, current_size);
  return true;
}

void put_text(char* out, size_t size, const std::string& text) {
  g_strlcpy(out, text.c_str(), size);
}

}  // namespace

void ks_camera_read_setting(KsCamerasrc* camera, propid id, KsCameraSetting* setting) {
  *setting = KsCameraSetting{};
  camera_dev* dev = camera->dev;
  if (dev == nullptr || !camera->connected || dev->get_feature_name == nullptr) return;
  const char* feature = dev->get_feature_name(id);
  if (feature == nullptr) return;
  std::string offered;
  switch (id) {
    case PROP_PIXEL_FORMAT:
    case PROP_AUTOGAIN:
    case PROP_AUTOEXPOSURE:
      read_entries(dev, feature, setting->in_force, sizeof setting->in_force, &offered);
      break;
    case PROP_CONTINUOUS: {
      // Triggered mode takes a source and a selector: both lists are offered.
      read_entries(dev, feature, setting->in_force, sizeof setting->in_force, nullptr);
      std::string sources;
      std::string selectors;
      if (read_entries(dev, "TriggerSource", nullptr, 0, &sources)) {
        offered = "triggersource: " + sources;
      }
      if (read_entries(dev, "TriggerSelector", nullptr, 0, &selectors)) {
        offered += (offered.empty() ? "" : "; ") + std::string("triggerselector: ") + selectors;
      }
      break;
    }
    case PROP_FLIPX:
    case PROP_FLIPY: {
      bool flag = false;
      if (ksl_device_get_boolean_feature_value(camera, feature, &flag)) {
        g_strlcpy(setting->in_force, flag ? "true" : "false", sizeof setting->in_force);
      }
      break;
    }
    default: {
      // A number: an integer or a float feature depending on the camera; the
      // binning factors are enumerations on some.
      int64_t whole = 0;
      double real = 0;
      if (ksl_device_get_integer_feature_value(camera, feature, &whole)) {
        g_snprintf(setting->in_force, sizeof setting->in_force, "%" G_GINT64_FORMAT, whole);
      } else if (ksl_device_get_float_feature_value(camera, feature, &real)) {
        g_snprintf(setting->in_force, sizeof setting->in_force, "%g", real);
      } else {
        read_entries(dev, feature, setting->in_force, sizeof setting->in_force, &offered);
      }
      break;
    }
  }
  put_text(setting->offered, sizeof setting->offered, offered);
}

char* ks_camera_selection_failure(const KsCamerasrc* camera) {
  const camera_dev* dev = camera->dev;
  if (camera->type != CAMERA_TYPE_HIK && camera->type != CAMERA_TYPE_FLIR) {
    return g_strdup_printf("Camera type %d is not supported", camera->type);
  }
  if (dev == nullptr || dev->init == nullptr || dev->device_enumerate == nullptr) {
    return g_strdup(
        "This build has no camera backend: the plugin was built without its camera SDK");
  }
  if (!serial_failure.empty()) return g_strdup(serial_failure.c_str());
  const int count = ksl_reported_camera_count();
  const int id = camera->camera_id;
  if (count == 0) return g_strdup("No camera found");
  if (count > 1 && id < 0) {
    return g_strdup_printf(
        "%d cameras found and the \"camera\" property is not set: choose one by its id in the "
        "device list printed on the console",
        count);
  }
  if (count > 0 && id >= count) {
    return g_strdup_printf(
        "Camera id %d is out of range: %d camera(s) found (see the device list printed on the "
        "console)",
        id, count);
  }
  if (count > 0) return g_strdup("Could not enumerate the cameras");
  if (id < 0) {
    return g_strdup(
        "No camera could be selected: none was found, or several were found and the "
        "\"camera\" property is not set (see the console)");
  }
  return g_strdup_printf(
      "Camera %d could not be selected: no camera was found or the id is out of range (see the "
      "console)",
      id);
}

// Looks up the backend itself and leaves camera->dev alone, so it works before any device is
// selected. It returns -1 for a bad type, bad arguments or a missing backend, and otherwise the
// result of ksl_list_cameras.
int ks_camera_list_cameras(const KsCamerasrc* camera, KsCameraInfo* cameras, int capacity) {
  gst_ksl_common_log();
  if (camera->type != CAMERA_TYPE_HIK && camera->type != CAMERA_TYPE_FLIR) return -1;
  // A null array is accepted with capacity 0, where there is nothing to fill.
  if (capacity < 0 || (capacity > 0 && cameras == nullptr)) return -1;
  camera_dev* dev = get_dev(camera->type);
  if (dev == nullptr) return -1;
  // Entries the backend does not fill then hold defaults instead of the caller's old contents.
  for (int i = 0; i < capacity; ++i) cameras[i] = KsCameraInfo{};
  return ksl_list_cameras(dev, cameras, capacity);
}
