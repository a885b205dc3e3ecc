#include "camerasrc.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camera_frame_meta_register.h"

// Every function here logs on the calling element's own category.
#define GST_CAT_DEFAULT (*traits.category)

namespace kscam {
namespace {

// Guards the shared record: application threads write what streaming reads.
std::mutex record_lock;
// Start, create and stop drive the device in turn; taken before record_lock.
// Neither is held while posting: a bus handler may call back into the element.
std::mutex device_lock;

using RecordLock = std::lock_guard<std::mutex>;
using DeviceLock = std::lock_guard<std::mutex>;

// The element streaming from the plugin's one camera and what it asked for:
// the record and the backend keep one camera per process. Written under both
// locks, read under either.
struct Holder {
  // Only compared, never dereferenced, so no reference is held. Null means that no element holds
  // the camera.
  const CameraSrc* element = nullptr;
  std::string name;
  // Negative while no number is known; in_use_by then leaves the numbers out of its message.
  int32_t camera_id = -1;
};
Holder holder;

// Frames the camera's counter skipped before this one, posted once the
// locks are released.
struct FrameGap {
  uint64_t lost = 0;  // before this frame; 0: none
  uint64_t pushed = 0;
  uint64_t lost_total = 0;
};

// Why a frame could not be delivered, posted once the locks are released.
struct FrameFailure {
  bool read = false;  // a read error rather than a general failure
  bool gone = false;  // the camera is no longer in the SDK's list
  // Empty means that nothing failed. create relies on this to tell a frame or the end of the
  // stream from an error.
  std::string text;
};

// Any caps, since the format is known only once a camera is connected. get_caps returns this
// template until then.
GstStaticPadTemplate src_factory =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// With static strings GObject keeps the pointers to name, nick and blurb instead of copying them,
// so the traits' texts must live as long as the class. There is no construct flag, so GObject does
// not write the declared defaults into the record.
constexpr GParamFlags property_flags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

// Boolean shares its storage with Int but needs its own kind, because the GValue accessors and the
// parameter specification differ.
enum class Kind { Int, Int64, Double, Boolean, String };

// The record field that keeps a property's value.
struct Field {
  // The constructors are implicit, so a table row can name the record field directly, and the
  // field's type picks which pointer is set. The row's kind must agree: Int and Boolean use
  // `number`, Int64 `wide`, Double `real` and String `text`. A mismatch would go through a null
  // member pointer.
  constexpr Field(int32_t KsCamerasrc::*field) : number(field) {}  // ints and booleans
  constexpr Field(int64_t KsCamerasrc::*field) : wide(field) {}
  constexpr Field(double KsCamerasrc::*field) : real(field) {}
  constexpr Field(const char* KsCamerasrc::*field) : text(field) {}
  int32_t KsCamerasrc::*number = nullptr;
  int64_t KsCamerasrc::*wide = nullptr;
  double KsCamerasrc::*real = nullptr;
  const char* KsCamerasrc::*text = nullptr;
};

// Where start applies a property (order 1 first; 0: never) and what it logs
// when the camera refuses it; the camera then keeps its own value.
struct StartStep {
  int order;
  const char* failure;
  GstDebugLevel level;
};

// One camera property: its id, declaration, record field and start step.
// The blurbs, and what the two elements declare differently (the own_*
// members), come from the element's traits.
struct Property {
  propid id;
  const char* name;
  const char* nick;
  Kind kind;
  // Bounds and defaults of the integer kinds are held as doubles too; make_spec casts them back.
  // The table's values are whole numbers small enough to survive this exactly.
  double minimum;
  double maximum;
  double number;     // declared default of a number or a boolean
  const char* text;  // declared default of a string
  Field field;
  StartStep start;
  // A null own_* member means that the row's common value applies; otherwise make_spec takes the
  // value from the traits instead.
  const char* ElementTraits::*own_nick = nullptr;
  const char* ElementTraits::*own_text = nullptr;
  gint ElementTraits::*own_number = nullptr;
  gdouble ElementTraits::*own_maximum = nullptr;
};

constexpr StartStep at_start(int order, const char* failure, GstDebugLevel level) {
  return {order, failure, level};
}
// apply_properties counts from 1, so order 0 is never matched. num-buffers, for example, is read
// by deliver_frame at each request instead.
constexpr StartStep not_at_start = {0, nullptr, GST_LEVEL_NONE};

// In GObject's installation order, which gst-inspect-1.0 users see in the docs.
const Property properties[] = {
    {PROP_WIDTH, "width", "width of image", Kind::Int64, 0, 10000, 0, nullptr, &KsCamerasrc::width,
     at_start(3, "Could not set camera width, ignoring", GST_LEVEL_WARNING)},
    {PROP_HEIGHT, "height", "height of image", Kind::Int64, 0, 10000, 0, nullptr,
     &KsCamerasrc::height, at_start(4, "Could not set camera height, ignoring", GST_LEVEL_WARNING)},
    {PROP_NUM_BUFFERS, "num-buffers", nullptr, Kind::Int64, -1, 1000000, -1, nullptr,
     &KsCamerasrc::num_buffers, not_at_start, &ElementTraits::num_buffers_nick},
    {PROP_PIXEL_FORMAT, "pixel-format", "camera pixel format", Kind::String, 0, 0, 0, "NULL",
     &KsCamerasrc::pixel_format,
     at_start(7, "Could not set camera pixel format, ignoring", GST_LEVEL_WARNING)},
    {PROP_CAMERA, "camera", "camera number", Kind::Int, 0, 10000, 0, nullptr,
     &KsCamerasrc::camera_id, not_at_start},
    {PROP_FLIPX, "flipx", "flip horizontally", Kind::Boolean, 0, 0, FALSE, nullptr,
     &KsCamerasrc::flipx, at_start(5, "could not set flipx, ignoring", GST_LEVEL_INFO)},
    {PROP_FLIPY, "flipy", "flip vertically", Kind::Boolean, 0, 0, FALSE, nullptr,
     &KsCamerasrc::flipy, at_start(6, "could not set flipy, ignoring", GST_LEVEL_INFO)},
    {PROP_OFFSETX, "offsetx", "horizontal offset", Kind::Int64, 0, 10000, 0, nullptr,
     &KsCamerasrc::offsetx, at_start(8, "Could not set offsetx, ignoring", GST_LEVEL_INFO)},
    {PROP_OFFSETY, "offsety", "vertical offset", Kind::Int64, 0, 10000, 0, nullptr,
     &KsCamerasrc::offsety, at_start(9, "Could not set offsety, ignoring", GST_LEVEL_INFO)},
    // Applied together with setfps.
    {PROP_FPS, "fps", "frames per second", Kind::Double, 0, 1000, 0, nullptr, &KsCamerasrc::fps,
     at_start(10, "Could not set camera fps, ignoring", GST_LEVEL_INFO)},
    {PROP_BLACKLEVEL, "blacklevel", "black level", Kind::Double, 0, 10000, 0, nullptr,
     &KsCamerasrc::blacklevel, at_start(11, "Could not set black level, ignoring", GST_LEVEL_INFO)},
    {PROP_SETFPS, "setfps", "fps enable", Kind::Boolean, 0, 0, FALSE, nullptr, &KsCamerasrc::setfps,
     not_at_start},
    {PROP_AUTOGAIN, "autogain", "Auto gain", Kind::String, 0, 0, 0, nullptr, &KsCamerasrc::autogain,
     at_start(12, "Could not enable autogain mode, ignoring", GST_LEVEL_INFO), nullptr,
     &ElementTraits::autogain_default},
    {PROP_GAIN, "gain", "camera gain", Kind::Double, 0, 10000, 0, nullptr, &KsCamerasrc::gain,
     at_start(13, "Could not configure camera gain value, ignoring", GST_LEVEL_INFO)},
    {PROP_GAMMA, "gamma", "gamma level", Kind::Double, 0, 10000, 1, nullptr, &KsCamerasrc::gamma,
     at_start(14, "property gamma not supported for given configuration, ignoring",
              GST_LEVEL_INFO)},
    {PROP_BINNINGH, "binningh", "binning horizontal", Kind::Int, 0, 10000, 0, nullptr,
     &KsCamerasrc::binningh, at_start(1, "Could not set binningh, ignoring", GST_LEVEL_INFO),
     nullptr, nullptr, &ElementTraits::binning_default},
    {PROP_BINNINGV, "binningv", "binning vertical", Kind::Int, 0, 10000, 0, nullptr,
     &KsCamerasrc::binningv, at_start(2, "Could not set binningv, ignoring", GST_LEVEL_INFO),
     nullptr, nullptr, &ElementTraits::binning_default},
    // Applied together with triggersource and triggerselector.
    {PROP_CONTINUOUS, "continuous", "continuous mode", Kind::Boolean, 0, 0, 0, nullptr,
     &KsCamerasrc::continuous,
     at_start(15, "Could not set capture mode to continuous, ignoring", GST_LEVEL_INFO), nullptr,
     nullptr, &ElementTraits::continuous_default},
    {PROP_AUTOEXPOSURE, "autoexposure", "Auto exposure", Kind::String, 0, 0, 0, "Once",
     &KsCamerasrc::autoexposure,
     at_start(16, "Could not enable auto exposure, ignoring", GST_LEVEL_INFO)},
    {PROP_TRIGGERSOURCE, "triggersource", "trigger source", Kind::String, 0, 0, 0, "Software",
     &KsCamerasrc::trigger_source, not_at_start},
    {PROP_TRIGGERSELECTOR, "triggerselector", "trigger selector", Kind::String, 0, 0, 0,
     "FrameBurstStart", &KsCamerasrc::trigger_selector, not_at_start},
    {PROP_EXPOSURE, "exposure", "exposure", Kind::Double, 0, 0, 0, nullptr, &KsCamerasrc::exposure,
     at_start(17, "Could not set camera exposure, ignoring", GST_LEVEL_INFO), nullptr, nullptr,
     nullptr, &ElementTraits::exposure_max},
    {PROP_HALDEBUG, "haldebug", "hal debug", Kind::Int, 0, 10, 0, nullptr, &KsCamerasrc::haldebug,
     not_at_start},
    {PROP_SERIAL, "serial", "camera serial number", Kind::String, 0, 0, 0, nullptr,
     &KsCamerasrc::serial, not_at_start},
};

// Camera names on the left, the names used in video/x-bayer caps on the right. A Bayer format
// without a row here still gets Bayer caps, but without a format field.
const FormatName bayer_formats[] = {
    {"BayerRG8", "rggb"},
    {"BayerGR8", "grbg"},
    {"BayerGB8", "gbrg"},
    {"BayerBG8", "bggr"},
};

// The logging macros in these functions dereference the traits' category, so this has to run
// before the first of them. The null test keeps a second call from registering the category again.
void ensure_category(const ElementTraits& traits) {
  if (*traits.category == nullptr) {
    GST_DEBUG_CATEGORY_INIT(*traits.category, traits.category_name, 0, traits.category_description);
  }
}

// Null for an id outside the table, which set_property and get_property turn into false for their
// caller.
const Property* property_of(guint id) {
  for (const Property& property : properties) {
    if (static_cast<guint>(property.id) == id) return &property;
  }
  return nullptr;
}

const char* blurb_of(const ElementTraits& traits, propid id) {
  for (const PropertyText& text : traits.blurbs) {
    if (text.id == id) return text.blurb;
  }
  return nullptr;
}

// Builds the GObject declaration of one row, with the traits' values taking precedence over the
// row's. For exposure the row's maximum is 0 and the real one comes from exposure_max. A changed
// default alters only what is declared; the record gets its starting values from ks_camera_init.
GParamSpec* make_spec(const Property& p, const ElementTraits& traits) {
  const char* nick = p.own_nick != nullptr ? traits.*p.own_nick : p.nick;
  const char* text = p.own_text != nullptr ? traits.*p.own_text : p.text;
  const double number = p.own_number != nullptr ? traits.*p.own_number : p.number;
  const double maximum = p.own_maximum != nullptr ? traits.*p.own_maximum : p.maximum;
  const char* blurb = blurb_of(traits, p.id);
  switch (p.kind) {
    case Kind::Int:
      return g_param_spec_int(p.name, nick, blurb, static_cast<gint>(p.minimum),
                              static_cast<gint>(maximum), static_cast<gint>(number),
                              property_flags);
    case Kind::Int64:
      return g_param_spec_int64(p.name, nick, blurb, static_cast<gint64>(p.minimum),
                                static_cast<gint64>(maximum), static_cast<gint64>(number),
                                property_flags);
    case Kind::Double:
      return g_param_spec_double(p.name, nick, blurb, p.minimum, maximum, number, property_flags);
    case Kind::Boolean:
      return g_param_spec_boolean(p.name, nick, blurb, number != 0, property_flags);
    case Kind::String:
      return g_param_spec_string(p.name, nick, blurb, text, property_flags);
  }
  return nullptr;
}

// A setting the camera did not take at start, for the bus.
struct Refusal {
  propid id;
  std::string property;
  std::string asked;
  std::string in_force;
  std::string offered;  // the entries of an enumeration, else empty
};

// The record's value of a property, as a launch line would write it.
std::string value_text(const Property& p, const KsCamerasrc* camera) {
  const Field& field = p.field;
  switch (p.kind) {
    case Kind::Int:
      return std::to_string(camera->*field.number);
    case Kind::Boolean:
      return camera->*field.number ? "true" : "false";
    case Kind::Int64:
      return std::to_string(camera->*field.wide);
    case Kind::Double: {
      char text[G_ASCII_DTOSTR_BUF_SIZE];
      return g_ascii_formatd(text, sizeof text, "%g", camera->*field.real);
    }
    case Kind::String: {
      const char* text = camera->*field.text;
      return text != nullptr ? text : "(none)";
    }
  }
  return "";
}

// What a step asked for: the mode step takes the trigger settings along.
std::string asked_text(const Property& p, const KsCamerasrc* camera) {
  std::string asked = value_text(p, camera);
  if (p.id == PROP_CONTINUOUS && !camera->continuous) {
    const char* source = camera->trigger_source;
    const char* selector = camera->trigger_selector;
    asked += std::string(" (triggersource=") + (source != nullptr ? source : "(none)") +
             ", triggerselector=" + (selector != nullptr ? selector : "(none)") + ")";
  }
  return asked;
}

// Applies the properties in start's order; a refusal is logged, skipped and
// kept for one warning on the bus, with what the camera has instead.
std::vector<Refusal> apply_properties(GstBaseSrc* src, KsCamerasrc* camera,
                                      const ElementTraits& traits) {
  std::vector<Refusal> refusals;
  for (int order = 1;; ++order) {
    const Property* step = nullptr;
    for (const Property& property : properties) {
      if (property.start.order == order) step = &property;
    }
    if (step == nullptr) return refusals;
    const std::string asked = asked_text(*step, camera);
    if (!ks_camera_set_properties(camera, step->id)) {
      GST_CAT_LEVEL_LOG(GST_CAT_DEFAULT, step->start.level, src, "%s", step->start.failure);
      refusals.push_back(Refusal{step->id, step->name, asked, "", ""});
    }
  }
}

// Fills in what the camera has instead; the size comes from what start read
// for the caps anyway.
void read_refused(KsCamerasrc* camera, const KsCameraInForce& in_force,
                  std::vector<Refusal>* refusals) {
  for (Refusal& refusal : *refusals) {
    if (refusal.id == PROP_WIDTH || refusal.id == PROP_HEIGHT) {
      const int64_t size = refusal.id == PROP_WIDTH ? in_force.width : in_force.height;
      if (size > 0) refusal.in_force = std::to_string(size);
      continue;
    }
    KsCameraSetting setting;
    ks_camera_read_setting(camera, refusal.id, &setting);
    refusal.in_force = setting.in_force;
    refusal.offered = setting.offered;
  }
}

void post_refusal(GstBaseSrc* src, const Refusal& refusal, const ElementTraits& traits) {
  std::string text = "The camera did not take " + refusal.property + "=" + refusal.asked +
                     "; in force: " + (refusal.in_force.empty() ? "unknown" : refusal.in_force);
  if (!refusal.offered.empty()) text += "; the camera offers: " + refusal.offered;
  GST_ELEMENT_WARNING_WITH_DETAILS(
      src, RESOURCE, SETTINGS, ("%s", text.c_str()), (nullptr),
      ("property", G_TYPE_STRING, refusal.property.c_str(), "asked", G_TYPE_STRING,
       refusal.asked.c_str(), "in-force", G_TYPE_STRING, refusal.in_force.c_str(), "offered",
       G_TYPE_STRING, refusal.offered.c_str(), nullptr));
}

// Read under one of the locks, which instance_init holds when it writes it.
CameraSrc* self_of(gpointer element) { return static_cast<CameraSrc*>(element); }
KsCamerasrc* record_of(gpointer element) { return self_of(element)->camerasrc; }

// Tests the prefix only, so "BayerRG8" and a deeper format such as "BayerRG12" both count as
// Bayer. Null counts as not Bayer.
bool is_bayer(const char* pixel_format) {
  return pixel_format != nullptr && std::strncmp(pixel_format, "Bayer", 5) == 0;
}

// Looks up the camera's name and returns the caps name: "BayerRG8" gives "rggb". Null when the
// format is null or has no row; get_caps then leaves the format field out.
const char* caps_format(Table<FormatName> formats, const char* pixel_format) {
  if (pixel_format == nullptr) return nullptr;
  for (const FormatName& row : formats) {
    if (std::strcmp(row.camera, pixel_format) == 0) return row.caps;
  }
  return nullptr;
}

// Searches the caps column, the reverse of caps_format, because set_caps starts from a negotiated
// format name.
bool announces_raw(const ElementTraits& traits, const char* format) {
  for (const FormatName& row : traits.raw_formats) {
    if (std::strcmp(row.caps, format) == 0) return true;
  }
  return false;
}

// Caps hold sizes as int while the camera's are 64 bits wide: -5 becomes 0, and 5000000000 becomes
// 2147483647 instead of wrapping.
gint caps_size(int64_t size) { return static_cast<gint>(CLAMP(size, 0, G_MAXINT)); }

// Frames come as the camera has them, so the caps describe what it took,
// read at every start and forgotten at stop.
void forget_in_force(CameraSrc* self) { self->in_force = KsCameraInForce{}; }

// The pixel format the caps announce: the camera's, else the record's; none
// when the camera's is unknown.
const char* announced_format(const CameraSrc* self, const KsCamerasrc* camera) {
  if (self->in_force.format_unknown) return nullptr;
  const char* in_force = self->in_force.pixel_format;
  // The result points into the element or the record, so it is good only while the caller holds
  // the lock.
  return in_force[0] != '\0' ? in_force : camera->pixel_format;
}

// A size of zero or less means that the camera reported none. With 0 in force and 640 recorded,
// 640 is announced.
int64_t announced_size(int64_t in_force, int64_t recorded) {
  return in_force > 0 ? in_force : recorded;
}

// The frame rate the caps announce, as a fraction: 0/1 when unknown.
struct Fraction {
  gint n = 0;
  gint d = 1;
};

// A rate of 12.5 becomes 25/2. Zero or a negative rate skips the conversion and stays 0/1.
Fraction announced_rate(const KsCameraInForce& in_force) {
  Fraction rate;
  if (in_force.frame_rate > 0) gst_util_double_to_fraction(in_force.frame_rate, &rate.n, &rate.d);
  // The conversion can yield a zero numerator for a very small rate. Resetting to 0/1 lets
  // frame_interval test the numerator alone before dividing by it.
  if (rate.n <= 0 || rate.d <= 0) rate = Fraction{};
  return rate;
}

// One frame's duration, GST_CLOCK_TIME_NONE when the rate is unknown.
GstClockTime frame_interval(const KsCameraInForce& in_force) {
  const Fraction rate = announced_rate(in_force);
  if (rate.n == 0) return GST_CLOCK_TIME_NONE;
  // For 25/2 this is 1000000000 x 2 / 25 = 80000000 ns. The scaling function keeps the
  // intermediate product from overflowing.
  return gst_util_uint64_scale_int(GST_SECOND, rate.d, rate.n);
}

// Declared apart from its definition to carry the attribute that lets the compiler check arguments
// against the format.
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

// Frees the element's buffer pool (defined with frame delivery).
void drop_pool(CameraSrc* self);

// Why a start must not touch the camera another element holds.
std::string in_use_by(const Holder& owner, int32_t camera_id) {
  // Numbers are named only when both are known and differ. If camera 0 is held and camera 1 is
  // wanted, the long message explains why a different camera is refused too.
  if (camera_id < 0 || owner.camera_id < 0 || camera_id == owner.camera_id) {
    return "camera in use by " + owner.name;
  }
  return printf_string(
      "camera in use by %s: this plugin streams one camera per process, so camera %d cannot "
      "stream beside camera %d",
      owner.name.c_str(), camera_id, owner.camera_id);
}

}  // namespace

// The category comes first, since the functions that run later log on it. Each table row becomes
// one installed property under its own id, the same id set_property and get_property receive.
void class_init(GstElementClass* element_class, const ElementTraits& traits, const char* long_name,
                const char* description) {
  ensure_category(traits);
  GObjectClass* gobject_class = G_OBJECT_CLASS(element_class);
  for (const Property& property : properties) {
    g_object_class_install_property(gobject_class, property.id, make_spec(property, traits));
  }
  gst_element_class_set_static_metadata(element_class, long_name, "source plugin", description,
                                        author);
  gst_element_class_add_static_pad_template(element_class, &src_factory);
}

// Every instance is pointed at the one record camobj, so creating a second element also resets the
// settings the first one sees. Both locks are taken because the record is rewritten as a whole,
// which must not happen during a device call or a property access.
void instance_init(CameraSrc* self, const ElementTraits& traits) {
  GST_INFO_OBJECT(self, "entry\n");
  {
    DeviceLock device(device_lock);
    RecordLock hold(record_lock);
    // The settings are reset; a camera another instance holds stays tracked.
    const bool connected = camobj.connected;
    // Saved before ks_camera_init and put back after it. Without this, an element that is
    // streaming would find its camera marked as not connected, and get_caps would fall back to the
    // template.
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
  // The base class stamps each buffer with the running time, so deliver_frame sets only duration
  // and offsets. This needs the time format chosen above.
  gst_base_src_set_do_timestamp(base, TRUE);
}

// A serial number longer than any SDK's record holds matches no camera; it
// is refused rather than cut, which could match another.
void set_serial(GObject* object, const char* serial) {
  CameraSrc* self = self_of(object);
  if (serial == nullptr || serial[0] == '\0') {
    self->serial_set = false;
    self->serial[0] = '\0';
    return;
  }
  if (std::strlen(serial) >= sizeof self->serial) {
    g_warning("%s: a serial number of %zu characters is longer than any camera's; ignored",
              GST_OBJECT_NAME(object), std::strlen(serial));
    return;
  }
  g_strlcpy(self->serial, serial, sizeof self->serial);
  self->serial_set = true;
}

bool set_property(GObject* object, guint prop_id, const GValue* value) {
  const Property* property = property_of(prop_id);
  if (property == nullptr) return false;
  const Field& field = property->field;
  RecordLock hold(record_lock);
  if (property->id == PROP_SERIAL) {
    set_serial(object, g_value_get_string(value));
    return true;
  }
  KsCamerasrc* camera = record_of(object);
  switch (property->kind) {
    case Kind::Int:
      camera->*field.number = g_value_get_int(value);
      break;
    case Kind::Boolean:
      camera->*field.number = g_value_get_boolean(value);
      break;
    case Kind::Int64:
      camera->*field.wide = g_value_get_int64(value);
      break;
    case Kind::Double:
      camera->*field.real = g_value_get_double(value);
      break;
    case Kind::String:
      ks_camera_set_string(&(camera->*field.text), g_value_get_string(value));
      break;
  }
  return true;
}

bool get_property(GObject* object, guint prop_id, GValue* value) {
  const Property* property = property_of(prop_id);
  if (property == nullptr) return false;
  const Field& field = property->field;
  RecordLock hold(record_lock);
  if (property->id == PROP_SERIAL) {
    const CameraSrc* self = self_of(object);
    g_value_set_string(value, self->serial_set ? self->serial : nullptr);
    return true;
  }
  const KsCamerasrc* camera = record_of(object);
  switch (property->kind) {
    case Kind::Int:
      g_value_set_int(value, camera->*field.number);
      break;
    case Kind::Boolean:
      g_value_set_boolean(value, camera->*field.number);
      break;
    case Kind::Int64:
      g_value_set_int64(value, camera->*field.wide);
      break;
    case Kind::Double:
      g_value_set_double(value, camera->*field.real);
      break;
    case Kind::String:
      g_value_set_string(value, camera->*field.text);
      break;
  }
  return true;
}

namespace {

// What a downstream caps filter fixes: a format the element can announce,
// as the camera's pixel format name, and a size; unset where it fixes none.
struct Wanted {
  const char* pixel_format = nullptr;
  int64_t width = 0;
  int64_t height = 0;
};

const char* camera_format_of(Table<FormatName> formats, const char* caps_format) {
  if (caps_format == nullptr) return nullptr;
  for (const FormatName& row : formats) {
    if (std::strcmp(row.caps, caps_format) == 0) return row.camera;
  }
  return nullptr;
}

// Asked before the camera is touched; only caps that fix exactly one format
// (and a size) count, so a downstream that takes anything changes nothing.
Wanted downstream_wants(GstBaseSrc* src, const ElementTraits& traits) {
  Wanted wanted;
  GstCaps* peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(src), nullptr);
  if (peer == nullptr) return wanted;
  if (!gst_caps_is_any(peer) && !gst_caps_is_empty(peer)) {
    GstCaps* ours = possible_caps(traits);
    GstCaps* common = gst_caps_intersect(peer, ours);
    gst_caps_unref(ours);
    if (gst_caps_get_size(common) == 1) {
      const GstStructure* s = gst_caps_get_structure(common, 0);
      const char* format = gst_structure_get_string(s, "format");
      wanted.pixel_format = camera_format_of(
          gst_structure_has_name(s, "video/x-bayer") ? table(bayer_formats) : traits.raw_formats,
          format);
      gint width = 0;
      gint height = 0;
      if (gst_structure_get_int(s, "width", &width)) wanted.width = width;
      if (gst_structure_get_int(s, "height", &height)) wanted.height = height;
    }
    gst_caps_unref(common);
  }
  gst_caps_unref(peer);
  return wanted;
}

// Only what the properties leave to the camera is taken from downstream.
void take_wanted(KsCamerasrc* camera, const Wanted& wanted) {
  if (camera->pixel_format == nullptr && wanted.pixel_format != nullptr) {
    ks_camera_set_string(&camera->pixel_format, wanted.pixel_format);
  }
  if (camera->width == 0 && wanted.width > 0) camera->width = wanted.width;
  if (camera->height == 0 && wanted.height > 0) camera->height = wanted.height;
}

}  // namespace

gboolean start(GstBaseSrc* src, const ElementTraits& traits) {
  GST_INFO_OBJECT(src, "entry\n");
  const Wanted wanted = downstream_wants(src, traits);
  bool selected = false;
  bool connected = false;
  gchar* why = nullptr;
  std::string in_use;
  std::vector<Refusal> refusals;
  gchar* name = gst_object_get_name(GST_OBJECT(src));
  {
    DeviceLock device(device_lock);
    RecordLock hold(record_lock);
    KsCamerasrc* camera = record_of(src);
    CameraSrc* self = self_of(src);
    forget_in_force(self);
    self->frames = CameraFrames{};
    if (holder.element != nullptr && holder.element != self) {
      in_use = in_use_by(holder, camera->camera_id);
    } else {
      ks_camera_set_string(&camera->serial, self->serial_set ? self->serial : nullptr);
      selected = ks_camera_select_device(camera);
      connected = selected && ks_camera_connect_device(camera);
      if (!selected) why = ks_camera_selection_failure(camera);
    }
    if (connected) {
      holder = Holder{self, name != nullptr ? name : "", camera->camera_id};
      take_wanted(camera, wanted);
      refusals = apply_properties(src, camera, traits);
      ks_camera_read_in_force(camera, &self->in_force);
      read_refused(camera, self->in_force, &refusals);
    }
  }
  g_free(name);
  for (const Refusal& refusal : refusals) post_refusal(src, refusal, traits);
  if (!in_use.empty()) {
    GST_ELEMENT_ERROR(src, RESOURCE, BUSY, ("%s", in_use.c_str()), (nullptr));
    return FALSE;
  }
  if (!selected) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", why), (nullptr));
    g_free(why);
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
    CameraSrc* self = self_of(src);
    forget_in_force(self);
    drop_pool(self);
    // Another element's camera stays as it is.
    if (holder.element != nullptr && holder.element != self) return TRUE;
    holder = Holder{};
    closed = ks_camera_disconnect_device(camera);
    // The backend has let go of the camera either way; so does the record.
    camera->connected = false;
    camera->acquiring = false;
  }
  if (closed) return TRUE;
  // Reported only: a failed stop would keep the pad active for good.
  GST_ERROR_OBJECT(src, "Could not disconnect the camera");
  GST_ELEMENT_WARNING(src, RESOURCE, CLOSE, ("Could not disconnect the camera"), (nullptr));
  return TRUE;
}

// The media type follows from the pixel format, while size and rate come from what the camera
// took, with the record as a fallback for size. An unknown rate is announced as 0/1. The caller
// owns the returned caps.
GstCaps* get_caps(GstBaseSrc* src, const ElementTraits& traits) {
  RecordLock hold(record_lock);
  KsCamerasrc* camera = record_of(src);
  // The record is shared, so `connected` may be true because of another element; the holder test
  // keeps this one from announcing that camera's format.
  if (!camera->connected || holder.element != self_of(src)) {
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
  // Without a known format the field is omitted. "BayerRG8" gives video/x-bayer with "rggb"; an
  // unlisted name gives the media type, size and rate alone.
  if (format != nullptr) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format, nullptr);
  const Fraction rate = announced_rate(self->in_force);
  gst_caps_set_simple(caps, "width", G_TYPE_INT,
                      caps_size(announced_size(self->in_force.width, camera->width)), "height",
                      G_TYPE_INT, caps_size(announced_size(self->in_force.height, camera->height)),
                      "framerate", GST_TYPE_FRACTION, rate.n, rate.d, nullptr);
  return caps;
}

// A live source: one frame interval passes before a frame can be pushed.
gboolean query(GstBaseSrc* src, GstQuery* query, const ElementTraits& traits) {
  // Only latency is answered here; all other queries go to the parent class.
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
    auto* parent = GST_BASE_SRC_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(src)));
    return parent->query(src, query);
  }
  GstClockTime interval;
  {
    RecordLock hold(record_lock);
    interval = frame_interval(self_of(src)->in_force);
  }
  // Minimum and maximum are the same single interval: 80 ms at 12.5 frames per second. With no
  // known rate, as before start, both are 0.
  const GstClockTime latency = GST_CLOCK_TIME_IS_VALID(interval) ? interval : 0;
  gst_query_set_latency(query, gst_base_src_is_live(src), latency, latency);
  return TRUE;
}

// Checks the negotiated caps against the camera's format and sends nothing to the camera. For
// Bayer the media type is enough; raw video also needs a format listed in the traits. A mismatch,
// such as raw caps for a Bayer camera, is refused.
gboolean set_caps(GstBaseSrc* src, GstCaps* caps, const ElementTraits& traits) {
  bool bayer;
  {
    RecordLock hold(record_lock);
    bayer = is_bayer(announced_format(self_of(src), record_of(src)));
  }
  bool accepted = false;
  // ANY and empty caps have no first structure to read, so they are ruled out before it is
  // fetched.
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

// A camera that left the SDK's list was unplugged (or lost its link): that,
// not the step that noticed it, is what the application needs to hear.
GstFlowReturn unless_gone(KsCamerasrc* camera, FrameFailure* failure) {
  if (ks_camera_is_present(camera) != 0) return GST_FLOW_ERROR;
  KsCameraInfo chosen = {};
  ks_camera_chosen(camera, &chosen);
  failure->gone = true;
  failure->text =
      chosen.model[0] != '\0'
          ? printf_string("camera %s (serial %s) disconnected", chosen.model, chosen.serial)
          : printf_string("camera with serial %s disconnected", chosen.serial);
  return GST_FLOW_ERROR;
}

GstStaticCaps camera_clock = GST_STATIC_CAPS(KS_CAMERA_TIMESTAMP_CAPS);

// The camera's frame number and timestamp on the buffer; a gap in the
// numbers marks the buffer as a discontinuity.
void mark_camera_frame(CameraSrc* self, KsCamerasrc* camera, GstBuffer* buffer, FrameGap* gap) {
  KsCameraFrame frame = {};
  if (!ks_camera_frame_info(camera, &frame)) return;
  CameraFrames& frames = self->frames;
  ++frames.pushed;
  if (frame.has_timestamp) {
    GstCaps* reference = gst_static_caps_get(&camera_clock);
    gst_buffer_add_reference_timestamp_meta(buffer, reference, frame.timestamp_ns,
                                            GST_CLOCK_TIME_NONE);
    gst_caps_unref(reference);
  }
  if (!frame.has_number) return;
  add_camera_frame_meta(buffer, frame.number);
  // A counter that went back (acquisition restarted, a 32-bit counter
  // wrapped) starts over; only a step forward by more than one lost frames.
  if (frames.seen && frame.number > frames.last + 1) {
    gap->lost = frame.number - frames.last - 1;
    frames.lost += gap->lost;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  frames.seen = true;
  frames.last = frame.number;
  gap->pushed = frames.pushed;
  gap->lost_total = frames.lost;
}

void drop_pool(CameraSrc* self) {
  if (self->pool == nullptr) return;
  gst_buffer_pool_set_active(self->pool, FALSE);
  gst_object_unref(self->pool);
  self->pool = nullptr;
  self->pool_size = 0;
}

// A buffer of `size` bytes from the element's pool, nullptr when none can be
// had. The pool grows as downstream holds buffers (no maximum: a live source
// must not wait for them) and keeps two ready.
GstBuffer* pooled_buffer(CameraSrc* self, guint size) {
  if (self->pool != nullptr && self->pool_size != size) drop_pool(self);
  if (self->pool == nullptr) {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, size, 2, 0);
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
      gst_object_unref(pool);
      return nullptr;
    }
    self->pool = pool;
    self->pool_size = size;
  }
  GstBuffer* buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(self->pool, &buffer, nullptr) != GST_FLOW_OK) return nullptr;
  return buffer;
}

// The buffer's place in the stream: its offsets and duration.
void number_buffer(CameraSrc* self, GstBuffer* buffer) {
  KsCamerasrc* camera = self->camerasrc;
  RecordLock hold(record_lock);
  GST_BUFFER_DURATION(buffer) = frame_interval(self->in_force);
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(camera->frame_count);
  GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(camera->frame_count) + 1;
  if (camera->frame_count < G_MAXINT32) ++camera->frame_count;
}

// A backend that can write the frame straight into memory it is given gets
// a pooled buffer of the room it asks for, trimmed to the frame afterwards:
// the frame is copied once, by the SDK, instead of into a block and again.
GstFlowReturn deliver_into_buffer(CameraSrc* self, uint32_t capacity, GstBuffer** buffer,
                                  FrameFailure* failure, FrameGap* gap) {
  KsCamerasrc* camera = self->camerasrc;
  GstBuffer* pooled = pooled_buffer(self, capacity);
  GstMapInfo map;
  if (pooled == nullptr || !gst_buffer_map(pooled, &map, GST_MAP_WRITE)) {
    if (pooled != nullptr) gst_buffer_unref(pooled);
    failure->text = printf_string("Could not allocate a buffer of %u bytes", capacity);
    return GST_FLOW_ERROR;
  }
  uint32_t size = 0;
  const bool got = ks_camera_buffer_get_data_into(camera, map.data, capacity, &size);
  gst_buffer_unmap(pooled, &map);
  if (!got || size == 0) {
    gst_buffer_unref(pooled);
    failure->read = true;
    if (got) {
      failure->text = "The camera delivered an empty frame";
      return GST_FLOW_ERROR;
    }
    failure->text = "No frame from the camera within its time-out";
    return unless_gone(camera, failure);
  }
  gst_buffer_set_size(pooled, size);
  mark_camera_frame(self, camera, pooled, gap);
  number_buffer(self, pooled);
  *buffer = pooled;
  return GST_FLOW_OK;
}

// One frame request: the limit, acquisition, the software trigger, the copy
// and the give-back. Runs under device_lock.
GstFlowReturn deliver_frame(CameraSrc* self, GstBuffer** buffer, const ElementTraits& traits,
                            FrameFailure* failure, FrameGap* gap) {
  KsCamerasrc* camera = self->camerasrc;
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
    return unless_gone(camera, failure);
  }
  if (software_trigger && !ks_camera_soft_trigger(camera)) {
    failure->text = "Could not trigger the camera by software";
    return unless_gone(camera, failure);
  }
  const uint32_t capacity = ks_camera_frame_capacity(camera);
  if (capacity > 0) return deliver_into_buffer(self, capacity, buffer, failure, gap);
  unsigned int size = 0;
  const void* frame = ks_camera_buffer_get_data(camera, &size);
  if (frame == nullptr) {
    failure->read = true;
    failure->text = "No frame from the camera within its time-out";
    return unless_gone(camera, failure);
  }
  GstBuffer* copy = size > 0 ? pooled_buffer(self, size) : nullptr;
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
  mark_camera_frame(self, camera, copy, gap);
  traits.give_back(camera, frame);
  number_buffer(self, copy);
  *buffer = copy;
  return GST_FLOW_OK;
}

}  // namespace

GstFlowReturn create(GstPushSrc* src, GstBuffer** buffer, const ElementTraits& traits) {
  FrameFailure failure;
  FrameGap gap;
  GstFlowReturn flow;
  {
    DeviceLock device(device_lock);
    flow = deliver_frame(self_of(src), buffer, traits, &failure, &gap);
  }
  if (gap.lost > 0) {
    // Counted as buffers: how many came and how many the camera lost.
    GST_WARNING_OBJECT(src, "The camera lost %" G_GUINT64_FORMAT " frame(s) before this one",
                       gap.lost);
    GstMessage* qos =
        gst_message_new_qos(GST_OBJECT(src), TRUE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                            GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, gap.pushed, gap.lost_total);
    gst_element_post_message(GST_ELEMENT(src), qos);
  }
  if (failure.text.empty()) return flow;
  if (failure.gone) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", failure.text.c_str()), (nullptr));
  } else if (failure.read) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s", failure.text.c_str()), (nullptr));
  } else {
    GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("%s", failure.text.c_str()), (nullptr));
  }
  return flow;
}

gboolean negotiate(GstBaseSrc* src, const ElementTraits& traits) {
  auto* parent = GST_BASE_SRC_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(src)));
  if (parent->negotiate(src)) return TRUE;
  GstCaps* delivered = get_caps(src, traits);
  if (gst_caps_is_any(delivered)) {
    gst_caps_unref(delivered);
    return FALSE;
  }
  gchar* text = gst_caps_to_string(delivered);
  gst_caps_unref(delivered);
  GstCaps* accepted = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(src), nullptr);
  gchar* downstream = accepted != nullptr ? gst_caps_to_string(accepted) : g_strdup("nothing");
  if (accepted != nullptr) gst_caps_unref(accepted);
  GST_ELEMENT_ERROR(src, CORE, NEGOTIATION,
                    ("The camera delivers %s, which downstream does not accept; the properties "
                     "pixel-format, width and height choose what the camera delivers",
                     text),
                    ("downstream accepts %s", downstream));
  g_free(downstream);
  g_free(text);
  return FALSE;
}

// Works on a temporary record and leaves the holder alone, so it can run while an element streams,
// though it waits for a frame in progress. False with an empty list when the backend fails; no
// cameras at all is a success.
bool list_cameras(const ElementTraits& traits, std::vector<KsCameraInfo>* cameras) {
  KsCamerasrc query{};  // the backend is chosen by type; the shared record stays untouched
  query.type = traits.type;
  DeviceLock device(device_lock);
  int count = -1;
  // The count may exceed the room offered, in which case the listing is repeated with that much
  // room. With 20 cameras the first round offers 16 and gets 20, and the second fits. The loop
  // repeats if still more turn up in between.
  for (size_t room = 16;; room = static_cast<size_t>(count)) {
    cameras->assign(room, KsCameraInfo{});
    count = ks_camera_list_cameras(&query, cameras->data(), static_cast<int>(room));
    if (count < 0 || static_cast<size_t>(count) <= room) break;
  }
  if (count < 0) {
    cameras->clear();
    return false;
  }
  cameras->resize(static_cast<size_t>(count));
  return true;
}

// Describes what any camera of this backend might deliver, without connecting to one: a raw and a
// Bayer structure, each with a list of formats and open size and rate. The caller owns the caps.
GstCaps* possible_caps(const ElementTraits& traits) {
  GstCaps* caps = gst_caps_new_empty();
  auto add = [caps](const char* media_type, Table<FormatName> formats) {
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    for (const FormatName& row : formats) {
      GValue format = G_VALUE_INIT;
      g_value_init(&format, G_TYPE_STRING);
      g_value_set_string(&format, row.caps);
      // Moves the string into the list, so `format` must not be unset afterwards. The list itself
      // is handed to the structure in the same way, and the structure to the caps.
      gst_value_list_append_and_take_value(&list, &format);
    }
    GstStructure* structure = gst_structure_new_empty(media_type);
    gst_structure_take_value(structure, "format", &list);
    // The rate range starts at 0/1, so it also covers the caps get_caps gives when the rate is
    // unknown.
    gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                      GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1,
                      G_MAXINT, 1, nullptr);
    gst_caps_append_structure(caps, structure);
  };
  add("video/x-raw", traits.raw_formats);
  add("video/x-bayer", table(bayer_formats));
  return caps;
}

gboolean register_element(GstPlugin* plugin, const ElementTraits& traits, const char* name,
                          GType type) {
  ensure_category(traits);
  GST_INFO("entry\n");
  register_camera_frame_meta();
  return gst_element_register(plugin, name, GST_RANK_NONE, type);
}

// For a plugin linked into the program instead of loaded from a file. GStreamer must already be
// initialised, and it runs the descriptor's plugin_init during this call.
void register_static(const GstPluginDesc& desc) {
  gst_plugin_register_static(desc.major_version, desc.minor_version, desc.name, desc.description,
                             desc.plugin_init, desc.version, desc.license, desc.source,
                             desc.package, desc.origin);
}

}  // namespace kscam
