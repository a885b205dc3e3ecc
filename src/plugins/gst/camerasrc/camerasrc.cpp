#include "camerasrc.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "gst_ksl_internal.h"
#include "gst_ksl_properties.h"

// Every function here logs on the calling element's own category.
#define GST_CAT_DEFAULT (*traits.category)

namespace kscam {
namespace {

// The record is shared by every instance and written from application
// threads while the streaming thread reads it; string fields are freed when
// replaced, so their readers and writers hold record_lock.
std::mutex record_lock;
// Start, create and stop drive the device one after another (the base class
// never overlaps them); this lock states that ordering where tools and
// readers can see it. Taken before record_lock. Neither lock is held while a
// message is posted: a bus handler may read properties or change state.
std::mutex device_lock;

using RecordLock = std::lock_guard<std::mutex>;
using DeviceLock = std::lock_guard<std::mutex>;

// Why a frame could not be delivered, posted once the locks are released.
struct FrameFailure {
  bool read = false;  // a read error rather than a general failure
  std::string text;
};

GstStaticPadTemplate src_factory =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

constexpr GParamFlags property_flags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

// GObject's installation order, which gst-inspect-1.0 users see in the docs.
const propid installation_order[] = {
    PROP_WIDTH,           PROP_HEIGHT,   PROP_NUM_BUFFERS, PROP_PIXEL_FORMAT, PROP_CAMERA,
    PROP_FLIPX,           PROP_FLIPY,    PROP_OFFSETX,     PROP_OFFSETY,      PROP_FPS,
    PROP_BLACKLEVEL,      PROP_SETFPS,   PROP_AUTOGAIN,    PROP_GAIN,         PROP_GAMMA,
    PROP_BINNINGH,        PROP_BINNINGV, PROP_CONTINUOUS,  PROP_AUTOEXPOSURE, PROP_TRIGGERSOURCE,
    PROP_TRIGGERSELECTOR, PROP_EXPOSURE, PROP_HALDEBUG,
};

struct StartStep {
  propid id;
  const char* failure;
  GstDebugLevel level;
};

// The order in which start applies the properties; a failure is logged and
// the camera keeps its own value.
const StartStep start_steps[] = {
    {PROP_BINNINGH, "Could not set binningh, ignoring", GST_LEVEL_INFO},
    {PROP_BINNINGV, "Could not set binningv, ignoring", GST_LEVEL_INFO},
    {PROP_WIDTH, "Could not set camera width, ignoring", GST_LEVEL_WARNING},
    {PROP_HEIGHT, "Could not set camera height, ignoring", GST_LEVEL_WARNING},
    {PROP_FLIPX, "could not set flipx, ignoring", GST_LEVEL_INFO},
    {PROP_FLIPY, "could not set flipy, ignoring", GST_LEVEL_INFO},
    {PROP_PIXEL_FORMAT, "Could not set camera pixel format, ignoring", GST_LEVEL_WARNING},
    {PROP_OFFSETX, "Could not set offsetx, ignoring", GST_LEVEL_INFO},
    {PROP_OFFSETY, "Could not set offsety, ignoring", GST_LEVEL_INFO},
    {PROP_FPS, "Could not set camera fps, ignoring", GST_LEVEL_INFO},
    {PROP_BLACKLEVEL, "Could not set black level, ignoring", GST_LEVEL_INFO},
    {PROP_AUTOGAIN, "Could not enable autogain mode, ignoring", GST_LEVEL_INFO},
    {PROP_GAIN, "Could not configure camera gain value, ignoring", GST_LEVEL_INFO},
    {PROP_GAMMA, "property gamma not supported for given configuration, ignoring", GST_LEVEL_INFO},
    {PROP_CONTINUOUS, "Could not set capture mode to continuous, ignoring", GST_LEVEL_INFO},
    {PROP_AUTOEXPOSURE, "Could not enable auto exposure, ignoring", GST_LEVEL_INFO},
    {PROP_EXPOSURE, "Could not set camera exposure, ignoring", GST_LEVEL_INFO},
};

const FormatName bayer_formats[] = {
    {"BayerRG8", "rggb"},
    {"BayerGR8", "grbg"},
    {"BayerGB8", "gbrg"},
    {"BayerBG8", "bggr"},
};

void ensure_category(const ElementTraits& traits) {
  if (*traits.category == nullptr) {
    GST_DEBUG_CATEGORY_INIT(*traits.category, traits.category_name, 0, traits.category_description);
  }
}

const char* blurb_of(const ElementTraits& traits, propid id) {
  for (const PropertyText& text : traits.blurbs) {
    if (text.id == id) return text.blurb;
  }
  return nullptr;
}

GParamSpec* make_property(propid id, const ElementTraits& traits) {
  const char* blurb = blurb_of(traits, id);
  const GParamFlags f = property_flags;
  switch (id) {
    case PROP_HALDEBUG:
      return g_param_spec_int("haldebug", "hal debug", blurb, 0, 10, 0, f);
    case PROP_WIDTH:
      return g_param_spec_int64("width", "width of image", blurb, 0, 10000, 0, f);
    case PROP_HEIGHT:
      return g_param_spec_int64("height", "height of image", blurb, 0, 10000, 0, f);
    case PROP_NUM_BUFFERS:
      return g_param_spec_int64("num-buffers", traits.num_buffers_nick, blurb, -1, 1000000, -1, f);
    case PROP_PIXEL_FORMAT:
      return g_param_spec_string("pixel-format", "camera pixel format", blurb, "NULL", f);
    case PROP_CAMERA:
      return g_param_spec_int("camera", "camera number", blurb, 0, 10000, 0, f);
    case PROP_FLIPX:
      return g_param_spec_boolean("flipx", "flip horizontally", blurb, FALSE, f);
    case PROP_FLIPY:
      return g_param_spec_boolean("flipy", "flip vertically", blurb, FALSE, f);
    case PROP_OFFSETX:
      return g_param_spec_int64("offsetx", "horizontal offset", blurb, 0, 10000, 0, f);
    case PROP_OFFSETY:
      return g_param_spec_int64("offsety", "vertical offset", blurb, 0, 10000, 0, f);
    case PROP_FPS:
      return g_param_spec_double("fps", "frames per second", blurb, 0, 1000, 0, f);
    case PROP_SETFPS:
      return g_param_spec_boolean("setfps", "fps enable", blurb, FALSE, f);
    case PROP_BLACKLEVEL:
      return g_param_spec_double("blacklevel", "black level", blurb, 0, 10000, 0, f);
    case PROP_GAIN:
      return g_param_spec_double("gain", "camera gain", blurb, 0, 10000, 0, f);
    case PROP_AUTOGAIN:
      return g_param_spec_string("autogain", "Auto gain", blurb, traits.autogain_default, f);
    case PROP_GAMMA:
      return g_param_spec_double("gamma", "gamma level", blurb, 0, 10000, 1, f);
    case PROP_BINNINGH:
      return g_param_spec_int("binningh", "binning horizontal", blurb, 0, 10000,
                              traits.binning_default, f);
    case PROP_BINNINGV:
      return g_param_spec_int("binningv", "binning vertical", blurb, 0, 10000,
                              traits.binning_default, f);
    case PROP_CONTINUOUS:
      return g_param_spec_boolean("continuous", "continuous mode", blurb, traits.continuous_default,
                                  f);
    case PROP_EXPOSURE:
      return g_param_spec_double("exposure", "exposure", blurb, 0, traits.exposure_max, 0, f);
    case PROP_AUTOEXPOSURE:
      return g_param_spec_string("autoexposure", "Auto exposure", blurb, "Once", f);
    case PROP_TRIGGERSOURCE:
      return g_param_spec_string("triggersource", "trigger source", blurb, "Software", f);
    case PROP_TRIGGERSELECTOR:
      return g_param_spec_string("triggerselector", "trigger selector", blurb, "FrameBurstStart",
                                 f);
  }
  return nullptr;
}

// Read under one of the locks: instance_init writes it under them, and the
// streaming thread may be a pooled thread that saw no other hand-over.
CameraSrc* self_of(gpointer element) { return static_cast<CameraSrc*>(element); }
KsCamerasrc* record_of(gpointer element) { return self_of(element)->camerasrc; }

bool is_bayer(const char* pixel_format) {
  return pixel_format != nullptr && std::strncmp(pixel_format, "Bayer", 5) == 0;
}

const char* caps_format(Table<FormatName> formats, const char* pixel_format) {
  if (pixel_format == nullptr) return nullptr;
  for (const FormatName& row : formats) {
    if (std::strcmp(row.camera, pixel_format) == 0) return row.caps;
  }
  return nullptr;
}

bool announces_raw(const ElementTraits& traits, const char* format) {
  for (const FormatName& row : traits.raw_formats) {
    if (std::strcmp(row.caps, format) == 0) return true;
  }
  return false;
}

gint caps_size(int64_t size) { return static_cast<gint>(CLAMP(size, 0, G_MAXINT)); }

// What start read back is forgotten at every start and stop: a later start
// whose read fails must not announce an earlier start's values.
void forget_in_force(CameraSrc* self) {
  self->in_force_width = 0;
  self->in_force_height = 0;
  self->in_force_format[0] = '\0';
  self->format_unknown = FALSE;
}

// Reads back what the camera took. Frames come as the camera has them, so
// caps built from a refused width, a binned size or a format the camera kept
// would describe other bytes than the buffers hold.
void note_in_force(CameraSrc* self, KsCamerasrc* camera) {
  forget_in_force(self);
  camera_dev* dev = camera->dev;
  if (dev == nullptr) return;
  if (dev->get_feature_name != nullptr) {
    int64_t value = 0;
    const char* width = dev->get_feature_name(PROP_WIDTH);
    if (width != nullptr && ksl_device_get_integer_feature_value(camera, width, &value)) {
      self->in_force_width = value;
    }
    const char* height = dev->get_feature_name(PROP_HEIGHT);
    if (height != nullptr && ksl_device_get_integer_feature_value(camera, height, &value)) {
      self->in_force_height = value;
    }
  }
  if (dev->get_pixel_format == nullptr) return;
  const char* format = dev->get_pixel_format(dev);
  if (format == nullptr || format[0] == '\0') return;
  if (camera->pixel_format != nullptr && std::strcmp(format, camera->pixel_format) == 0) {
    g_strlcpy(self->in_force_format, format, sizeof self->in_force_format);
    return;
  }
  // The camera kept another format than the one asked for. A backend may
  // name a format it cannot map with a stand-in name, so the name counts
  // only once the camera has taken it.
  if (dev->set_pixel_format != nullptr && dev->set_pixel_format(dev, format)) {
    g_strlcpy(self->in_force_format, format, sizeof self->in_force_format);
  } else {
    self->format_unknown = TRUE;
  }
}

// The pixel format the caps announce: the camera's, else the record's; none
// when the camera's is unknown.
const char* announced_format(const CameraSrc* self, const KsCamerasrc* camera) {
  if (self->format_unknown) return nullptr;
  return self->in_force_format[0] != '\0' ? self->in_force_format : camera->pixel_format;
}

int64_t announced_size(int64_t in_force, int64_t recorded) {
  return in_force > 0 ? in_force : recorded;
}

std::string printf_string(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string printf_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gchar* text = g_strdup_vprintf(format, args);
  va_end(args);
  std::string result(text);
  g_free(text);
  return result;
}

// Why selection failed, as far as the record and the backend's report say.
std::string selection_failure(const KsCamerasrc* camera) {
  const camera_dev* dev = camera->dev;
  if (camera->type != CAMERA_TYPE_HIK && camera->type != CAMERA_TYPE_FLIR) {
    return printf_string("Camera type %d is not supported", camera->type);
  }
  if (dev == nullptr || dev->init == nullptr || dev->device_enumerate == nullptr) {
    return "This build has no camera backend: the plugin was built without its camera SDK";
  }
  const int count = ksl_reported_camera_count();
  const int id = camera->camera_id;
  if (count == 0) return "No camera found";
  if (count > 1 && id < 0) {
    return printf_string(
        "%d cameras found and the \"camera\" property is not set: choose one by its id in the "
        "device list printed on the console",
        count);
  }
  if (count > 0 && id >= count) {
    return printf_string(
        "Camera id %d is out of range: %d camera(s) found (see the device list printed on the "
        "console)",
        id, count);
  }
  if (count > 0) return "Could not enumerate the cameras";
  if (id < 0) {
    return "No camera could be selected: none was found, or several were found and the "
           "\"camera\" property is not set (see the console)";
  }
  return printf_string(
      "Camera %d could not be selected: no camera was found or the id is out of range (see the "
      "console)",
      id);
}

}  // namespace

void class_init(GstElementClass* element_class, const ElementTraits& traits, const char* long_name,
                const char* description) {
  ensure_category(traits);
  GObjectClass* gobject_class = G_OBJECT_CLASS(element_class);
  for (propid id : installation_order) {
    g_object_class_install_property(gobject_class, id, make_property(id, traits));
  }
  gst_element_class_set_static_metadata(element_class, long_name, "source plugin", description,
                                        "Kestrom Vision Team <vision@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_factory);
}

void instance_init(CameraSrc* self, const ElementTraits& traits) {
  GST_INFO_OBJECT(self, "entry\n");
  {
    DeviceLock device(device_lock);
    RecordLock hold(record_lock);
    // A new instance resets the shared settings, but a camera that another
    // instance holds open stays open and tracked: forgetting it would leak
    // the camera and restart its acquisition.
    const bool connected = camobj.connected;
    const bool acquiring = camobj.acquiring;
    ks_camera_init(&camobj, traits.type);
    if (connected) {
      camobj.connected = true;
      camobj.acquiring = acquiring;
      GST_WARNING_OBJECT(self,
                         "The camera is in use by another element of this plugin; its "
                         "settings were reset to the defaults");
    }
    self->camerasrc = &camobj;
  }
  GstBaseSrc* base = GST_BASE_SRC(self);
  gst_base_src_set_live(base, TRUE);
  gst_base_src_set_format(base, GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(base, TRUE);
}

bool set_property(GObject* object, guint prop_id, const GValue* value) {
  RecordLock hold(record_lock);
  KsCamerasrc* camera = record_of(object);
  switch (prop_id) {
    case PROP_HALDEBUG:
      camera->haldebug = g_value_get_int(value);
      break;
    case PROP_WIDTH:
      camera->width = g_value_get_int64(value);
      break;
    case PROP_HEIGHT:
      camera->height = g_value_get_int64(value);
      break;
    case PROP_NUM_BUFFERS:
      camera->num_buffers = g_value_get_int64(value);
      break;
    case PROP_PIXEL_FORMAT:
      ks_camera_set_string(&camera->pixel_format, g_value_get_string(value));
      break;
    case PROP_CAMERA:
      camera->camera_id = g_value_get_int(value);
      break;
    case PROP_FLIPX:
      camera->flipx = g_value_get_boolean(value);
      break;
    case PROP_FLIPY:
      camera->flipy = g_value_get_boolean(value);
      break;
    case PROP_OFFSETX:
      camera->offsetx = g_value_get_int64(value);
      break;
    case PROP_OFFSETY:
      camera->offsety = g_value_get_int64(value);
      break;
    case PROP_FPS:
      camera->fps = g_value_get_double(value);
      break;
    case PROP_SETFPS:
      camera->setfps = g_value_get_boolean(value);
      break;
    case PROP_BLACKLEVEL:
      camera->blacklevel = g_value_get_double(value);
      break;
    case PROP_GAIN:
      camera->gain = g_value_get_double(value);
      break;
    case PROP_AUTOGAIN:
      ks_camera_set_string(&camera->autogain, g_value_get_string(value));
      break;
    case PROP_GAMMA:
      camera->gamma = g_value_get_double(value);
      break;
    case PROP_BINNINGH:
      camera->binningh = g_value_get_int(value);
      break;
    case PROP_BINNINGV:
      camera->binningv = g_value_get_int(value);
      break;
    case PROP_CONTINUOUS:
      camera->continuous = g_value_get_boolean(value);
      break;
    case PROP_EXPOSURE:
      camera->exposure = g_value_get_double(value);
      break;
    case PROP_AUTOEXPOSURE:
      ks_camera_set_string(&camera->autoexposure, g_value_get_string(value));
      break;
    case PROP_TRIGGERSOURCE:
      ks_camera_set_string(&camera->trigger_source, g_value_get_string(value));
      break;
    case PROP_TRIGGERSELECTOR:
      ks_camera_set_string(&camera->trigger_selector, g_value_get_string(value));
      break;
    default:
      return false;
  }
  return true;
}

bool get_property(GObject* object, guint prop_id, GValue* value) {
  RecordLock hold(record_lock);
  KsCamerasrc* camera = record_of(object);
  switch (prop_id) {
    case PROP_HALDEBUG:
      g_value_set_int(value, camera->haldebug);
      break;
    case PROP_WIDTH:
      g_value_set_int64(value, camera->width);
      break;
    case PROP_HEIGHT:
      g_value_set_int64(value, camera->height);
      break;
    case PROP_NUM_BUFFERS:
      g_value_set_int64(value, camera->num_buffers);
      break;
    case PROP_PIXEL_FORMAT:
      g_value_set_string(value, camera->pixel_format);
      break;
    case PROP_CAMERA:
      g_value_set_int(value, camera->camera_id);
      break;
    case PROP_FLIPX:
      g_value_set_boolean(value, camera->flipx);
      break;
    case PROP_FLIPY:
      g_value_set_boolean(value, camera->flipy);
      break;
    case PROP_OFFSETX:
      g_value_set_int64(value, camera->offsetx);
      break;
    case PROP_OFFSETY:
      g_value_set_int64(value, camera->offsety);
      break;
    case PROP_FPS:
      g_value_set_double(value, camera->fps);
      break;
    case PROP_SETFPS:
      g_value_set_boolean(value, camera->setfps);
      break;
    case PROP_BLACKLEVEL:
      g_value_set_double(value, camera->blacklevel);
      break;
    case PROP_GAIN:
      g_value_set_double(value, camera->gain);
      break;
    case PROP_AUTOGAIN:
      g_value_set_string(value, camera->autogain);
      break;
    case PROP_GAMMA:
      g_value_set_double(value, camera->gamma);
      break;
    case PROP_BINNINGH:
      g_value_set_int(value, camera->binningh);
      break;
    case PROP_BINNINGV:
      g_value_set_int(value, camera->binningv);
      break;
    case PROP_CONTINUOUS:
      g_value_set_boolean(value, camera->continuous);
      break;
    case PROP_EXPOSURE:
      g_value_set_double(value, camera->exposure);
      break;
    case PROP_AUTOEXPOSURE:
      g_value_set_string(value, camera->autoexposure);
      break;
    case PROP_TRIGGERSOURCE:
      g_value_set_string(value, camera->trigger_source);
      break;
    case PROP_TRIGGERSELECTOR:
      g_value_set_string(value, camera->trigger_selector);
      break;
    default:
      return false;
  }
  return true;
}

gboolean start(GstBaseSrc* src, const ElementTraits& traits) {
  GST_INFO_OBJECT(src, "entry\n");
  bool selected = false;
  bool connected = false;
  std::string why;
  {
    DeviceLock device(device_lock);
    RecordLock hold(record_lock);
    KsCamerasrc* camera = record_of(src);
    selected = ks_camera_select_device(camera);
    connected = selected && ks_camera_connect_device(camera);
    if (!selected) why = selection_failure(camera);
    for (const StartStep& step : start_steps) {
      if (!connected) break;
      if (!ks_camera_set_properties(camera, step.id)) {
        GST_CAT_LEVEL_LOG(GST_CAT_DEFAULT, step.level, src, "%s", step.failure);
      }
    }
    CameraSrc* self = self_of(src);
    if (connected) {
      note_in_force(self, camera);
    } else {
      forget_in_force(self);
    }
  }
  if (!selected) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", why.c_str()), (nullptr));
    return FALSE;
  }
  if (!connected) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Could not connect to the camera"), (nullptr));
    return FALSE;
  }
  return TRUE;
}

gboolean stop(GstBaseSrc* src, const ElementTraits& traits) {
  bool closed;
  {
    DeviceLock device(device_lock);
    RecordLock hold(record_lock);
    KsCamerasrc* camera = record_of(src);
    closed = ks_camera_disconnect_device(camera);
    forget_in_force(self_of(src));
    // The backend has let go of the camera either way (what the SDK refused
    // it offers again at the next start): the record must not claim an open
    // or acquiring camera, which a new element would take over as in use,
    // the next start would not start acquiring, and the caps would describe.
    camera->connected = false;
    camera->acquiring = false;
  }
  if (closed) return TRUE;
  // Reported, but the stop goes on: a source whose stop fails keeps its pad
  // active for good and its pipeline short of NULL.
  GST_ERROR_OBJECT(src, "Could not disconnect the camera");
  GST_ELEMENT_WARNING(src, RESOURCE, CLOSE, ("Could not disconnect the camera"), (nullptr));
  return TRUE;
}

GstCaps* get_caps(GstBaseSrc* src, const ElementTraits& traits) {
  RecordLock hold(record_lock);
  KsCamerasrc* camera = record_of(src);
  if (!camera->connected) {
    GST_ERROR_OBJECT(src, "no camera connected yet\n");
    return gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
  }
  const CameraSrc* self = self_of(src);
  const char* pixel_format = announced_format(self, camera);
  const bool bayer = is_bayer(pixel_format);
  if (bayer) {
    GST_INFO_OBJECT(src, "passing video/x-bayer in caps\n");
  } else {
    GST_INFO_OBJECT(src, "passing video/x-raw in caps\n");
  }
  GstCaps* caps = gst_caps_new_empty_simple(bayer ? "video/x-bayer" : "video/x-raw");
  const char* format = caps_format(bayer ? table(bayer_formats) : traits.raw_formats, pixel_format);
  if (format != nullptr) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format, nullptr);
  gst_caps_set_simple(caps, "width", G_TYPE_INT,
                      caps_size(announced_size(self->in_force_width, camera->width)), "height",
                      G_TYPE_INT, caps_size(announced_size(self->in_force_height, camera->height)),
                      nullptr);
  return caps;
}

gboolean set_caps(GstBaseSrc* src, GstCaps* caps, const ElementTraits& traits) {
  bool bayer;
  {
    RecordLock hold(record_lock);
    bayer = is_bayer(announced_format(self_of(src), record_of(src)));
  }
  bool accepted = false;
  if (!gst_caps_is_any(caps) && gst_caps_get_size(caps) > 0) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (bayer) {
      accepted = gst_structure_has_name(structure, "video/x-bayer");
    } else if (gst_structure_has_name(structure, "video/x-raw")) {
      const char* format = gst_structure_get_string(structure, "format");
      accepted = format != nullptr && announces_raw(traits, format);
    }
  }
  if (!accepted) GST_ERROR_OBJECT(src, "Unsupported caps: %" GST_PTR_FORMAT, caps);
  return accepted;
}

namespace {

// One frame request: the limit, acquisition, the software trigger, the copy
// and the give-back. Runs under device_lock.
GstFlowReturn deliver_frame(KsCamerasrc* camera, GstBuffer** buffer, const ElementTraits& traits,
                            FrameFailure* failure) {
  int64_t limit;
  int64_t delivered;
  bool software_trigger;
  {
    RecordLock hold(record_lock);
    limit = camera->num_buffers;
    delivered = camera->frame_count;
    software_trigger = !camera->continuous && camera->trigger_source != nullptr &&
                       std::strcmp(camera->trigger_source, "Software") == 0;
  }
  // At or past the limit: a limit lowered below the frames already delivered
  // (a restart keeps counting) ends the stream too.
  if (limit >= 0 && delivered >= limit) {
    if (ks_camera_stop_acquisition(camera)) return GST_FLOW_EOS;
    failure->text = "Could not stop the camera's acquisition";
    return GST_FLOW_ERROR;
  }
  if (!ks_camera_start_acquisition(camera)) {
    failure->text = "Could not start the camera's acquisition";
    return GST_FLOW_ERROR;
  }
  if (software_trigger && !ks_camera_soft_trigger(camera)) {
    failure->text = "Could not trigger the camera by software";
    return GST_FLOW_ERROR;
  }
  unsigned int size = 0;
  const void* frame = ks_camera_buffer_get_data(camera, &size);
  if (frame == nullptr) {
    failure->read = true;
    failure->text = "No frame from the camera within its time-out";
    return GST_FLOW_ERROR;
  }
  GstBuffer* copy = size > 0 ? gst_buffer_new_allocate(nullptr, size, nullptr) : nullptr;
  GstMapInfo map;
  if (copy == nullptr || !gst_buffer_map(copy, &map, GST_MAP_WRITE)) {
    if (copy != nullptr) gst_buffer_unref(copy);
    traits.give_back(camera, frame);
    failure->read = size == 0;
    failure->text = size == 0 ? std::string("The camera delivered an empty frame")
                              : printf_string("Could not allocate a buffer of %u bytes", size);
    return GST_FLOW_ERROR;
  }
  std::memcpy(map.data, frame, size);
  gst_buffer_unmap(copy, &map);
  traits.give_back(camera, frame);
  {
    RecordLock hold(record_lock);
    GST_BUFFER_OFFSET(copy) = static_cast<guint64>(camera->frame_count);
    GST_BUFFER_OFFSET_END(copy) = static_cast<guint64>(camera->frame_count) + 1;
    if (camera->frame_count < G_MAXINT32) ++camera->frame_count;
  }
  *buffer = copy;
  return GST_FLOW_OK;
}

}  // namespace

GstFlowReturn create(GstPushSrc* src, GstBuffer** buffer, const ElementTraits& traits) {
  FrameFailure failure;
  GstFlowReturn flow;
  {
    DeviceLock device(device_lock);
    flow = deliver_frame(record_of(src), buffer, traits, &failure);
  }
  if (failure.text.empty()) return flow;
  if (failure.read) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s", failure.text.c_str()), (nullptr));
  } else {
    GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("%s", failure.text.c_str()), (nullptr));
  }
  return flow;
}

gboolean register_element(GstPlugin* plugin, const ElementTraits& traits, const char* name,
                          GType type) {
  ensure_category(traits);
  GST_INFO("entry\n");
  return gst_element_register(plugin, name, GST_RANK_NONE, type);
}

void register_static(const GstPluginDesc& desc) {
  gst_plugin_register_static(desc.major_version, desc.minor_version, desc.name, desc.description,
                             desc.plugin_init, desc.version, desc.license, desc.source,
                             desc.package, desc.origin);
}

}  // namespace kscam
