// What the "flircamsrc" and "hikcamsrc" elements share: the instance, the
// property table, start with its property order, frame delivery, caps and
// stop. Each element file holds its texts and defaults (ElementTraits), its
// GObject boilerplate and one call per callback into this code.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <cstddef>
#include <vector>

#include "gst_ksl_common.h"

namespace kscam {

// The maintainer, in the metadata of the elements and of their providers.
constexpr char author[] = "Kestrom Vision Team <vision@kestrom.com>";

// The instance of both element types.
// The camera's frame counter as the stream has seen it since start, to find
// the frames the camera lost. Written under the device lock.
struct CameraFrames {
  bool seen = false;
  uint64_t last = 0;    // the last frame number delivered
  uint64_t pushed = 0;  // frames delivered since start
  uint64_t lost = 0;    // frames the counter skipped since start
};

struct CameraSrc {
  GstPushSrc parent;
  KsCamerasrc* camerasrc;    // the plugin's camobj, shared by every instance
  KsCameraInForce in_force;  // what the camera took at start, for the caps
  CameraFrames frames;
  // Buffers of the frame's size, reused once downstream lets them go; made
  // at the first frame and again when the frame size changes, freed at stop.
  // Used under the device lock.
  GstBufferPool* pool;
  guint pool_size;
  // "serial" belongs to the instance, not to the shared record: the element
  // a device makes keeps naming its camera while other instances come and
  // go (a launch line built by comparing with a new instance names it), and
  // start hands it to the record.
  bool serial_set;
  char serial[256];
};

struct CameraSrcClass {
  GstPushSrcClass parent_class;
};

// A camera pixel format and the caps format it is announced as.
struct FormatName {
  const char* camera;
  const char* caps;
};

struct PropertyText {
  propid id;
  const char* blurb;
};

template <typename T>
struct Table {
  const T* rows;
  size_t count;
  const T* begin() const { return rows; }
  const T* end() const { return rows + count; }
};

template <typename T, size_t N>
constexpr Table<T> table(const T (&rows)[N]) {
  return {rows, N};
}

// Where the two elements differ.
struct ElementTraits {
  camera_type type;
  GstDebugCategory** category;
  const char* category_name;
  const char* category_description;
  Table<PropertyText> blurbs;
  // Declarations that differ between the two (the record's own defaults are
  // the same for both, see ks_camera_init).
  const char* num_buffers_nick;
  const char* autogain_default;
  gint binning_default;
  gboolean continuous_default;
  gdouble exposure_max;
  Table<FormatName> raw_formats;
  // Hands a copied frame back to the backend that delivered it.
  void (*give_back)(KsCamerasrc* camera, const void* frame);
};

// Class set-up: the properties, the metadata and the "src" template.
void class_init(GstElementClass* element_class, const ElementTraits& traits, const char* long_name,
                const char* description);
// Resets the plugin's record and makes the source live and timestamping.
void instance_init(CameraSrc* self, const ElementTraits& traits);

// False for an id the element does not have.
bool set_property(GObject* object, guint prop_id, const GValue* value);
bool get_property(GObject* object, guint prop_id, GValue* value);

gboolean start(GstBaseSrc* src, const ElementTraits& traits);
gboolean stop(GstBaseSrc* src, const ElementTraits& traits);
GstCaps* get_caps(GstBaseSrc* src, const ElementTraits& traits);
gboolean set_caps(GstBaseSrc* src, GstCaps* caps, const ElementTraits& traits);
// Answers the latency query with one frame interval; others go to the base.
gboolean query(GstBaseSrc* src, GstQuery* query, const ElementTraits& traits);
GstFlowReturn create(GstPushSrc* src, GstBuffer** buffer, const ElementTraits& traits);
// The base class's negotiation; when downstream refuses the camera's caps,
// the error says what the camera delivers and which properties choose it.
gboolean negotiate(GstBaseSrc* src, const ElementTraits& traits);

// Defines an element's callbacks <prefix>_set_property, _get_property,
// _start, _stop, _get_caps, _set_caps, _query, _create and _negotiate, each one call into the
// code above with the element's traits, and <prefix>_set_callbacks(klass),
// which installs them; like G_DEFINE_TYPE, it names them after the element.
#define KSCAM_DEFINE_CALLBACKS(prefix, traits)                                                  \
  static void prefix##_set_property(GObject* object, guint prop_id, const GValue* value,        \
                                    GParamSpec* pspec) {                                        \
    if (!kscam::set_property(object, prop_id, value)) {                                         \
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);                                \
    }                                                                                           \
  }                                                                                             \
  static void prefix##_get_property(GObject* object, guint prop_id, GValue* value,              \
                                    GParamSpec* pspec) {                                        \
    if (!kscam::get_property(object, prop_id, value)) {                                         \
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);                                \
    }                                                                                           \
  }                                                                                             \
  static gboolean prefix##_start(GstBaseSrc* src) { return kscam::start(src, traits); }         \
  static gboolean prefix##_stop(GstBaseSrc* src) { return kscam::stop(src, traits); }           \
  static GstCaps* prefix##_get_caps(GstBaseSrc* src, GstCaps*) {                                \
    return kscam::get_caps(src, traits);                                                        \
  }                                                                                             \
  static gboolean prefix##_set_caps(GstBaseSrc* src, GstCaps* caps) {                           \
    return kscam::set_caps(src, caps, traits);                                                  \
  }                                                                                             \
  static gboolean prefix##_query(GstBaseSrc* src, GstQuery* query) {                            \
    return kscam::query(src, query, traits);                                                    \
  }                                                                                             \
  static GstFlowReturn prefix##_create(GstPushSrc* src, GstBuffer** buffer) {                   \
    return kscam::create(src, buffer, traits);                                                  \
  }                                                                                             \
  static gboolean prefix##_negotiate(GstBaseSrc* src) { return kscam::negotiate(src, traits); } \
  static void prefix##_set_callbacks(gpointer klass) {                                          \
    G_OBJECT_CLASS(klass)->set_property = prefix##_set_property;                                \
    G_OBJECT_CLASS(klass)->get_property = prefix##_get_property;                                \
    GST_BASE_SRC_CLASS(klass)->start = prefix##_start;                                          \
    GST_BASE_SRC_CLASS(klass)->stop = prefix##_stop;                                            \
    GST_BASE_SRC_CLASS(klass)->get_caps = prefix##_get_caps;                                    \
    GST_BASE_SRC_CLASS(klass)->set_caps = prefix##_set_caps;                                    \
    GST_BASE_SRC_CLASS(klass)->query = prefix##_query;                                          \
    GST_PUSH_SRC_CLASS(klass)->create = prefix##_create;                                        \
    GST_BASE_SRC_CLASS(klass)->negotiate = prefix##_negotiate;                                  \
  }

// The cameras the plugin's backend sees, in the order of their "camera" ids,
// read without opening any; false when the backend cannot enumerate.
bool list_cameras(const ElementTraits& traits, std::vector<KsCameraInfo>* cameras);
// What the element may announce once started: its formats, any size and rate.
GstCaps* possible_caps(const ElementTraits& traits);

// plugin_init of either plugin: creates the element's category if needed and
// registers the element under the plugin's name.
gboolean register_element(GstPlugin* plugin, const ElementTraits& traits, const char* name,
                          GType type);
// Registers a plugin statically from its descriptor.
void register_static(const GstPluginDesc& desc);

}  // namespace kscam
