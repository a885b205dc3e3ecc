// ksmetadump: passes every buffer through and writes the results attached to
// it as one JSON object per line, to a file or to standard output.
#include <gst/base/gstbasetransform.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ksplatform.h"
#include "result_json.h"

GST_DEBUG_CATEGORY_STATIC(ks_meta_dump_debug);
#define GST_CAT_DEFAULT ks_meta_dump_debug

// Output goes through three callbacks of the base class: start opens it and resets the counter,
// transform_ip writes one line per buffer, and stop closes it. `location` is read in start only,
// so a change made while running counts from the next start.
struct KsMetaDump {
  GstBaseTransform parent;
  gchar* location;  // under the object lock
  // Between start and stop, under `output_lock`: a lock that thread checkers
  // see, since start/stop and the streaming thread meet only in GStreamer.
  std::mutex* output_lock;
  // Null outside start and stop. It holds either a file opened by start, which stop must close, or
  // the process's stdout, which is only borrowed.
  FILE* out;
  // Number given to result_line for the next buffer. It goes up only once a line has been built,
  // so a failed conversion uses up no number.
  guint64 frame;
};

struct KsMetaDumpClass {
  GstBaseTransformClass parent_class;
};

enum { PROP_0, PROP_LOCATION };

// Generates ks_meta_dump_get_type, which the plugin registers, and ks_meta_dump_parent_class,
// which finalize chains to. The debug category is set up with the type, so before an instance can
// log.
G_DEFINE_TYPE_WITH_CODE(KsMetaDump, ks_meta_dump, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(ks_meta_dump_debug, "ksmetadump", 0,
                                                "inference results as JSON Lines"))

#define KS_META_DUMP(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_meta_dump_get_type(), KsMetaDump))

static void ks_meta_dump_set_property(GObject* object, guint prop_id, const GValue* value,
                                      GParamSpec* pspec) {
  KsMetaDump* self = KS_META_DUMP(object);
  switch (prop_id) {
    case PROP_LOCATION:
      GST_OBJECT_LOCK(self);
      g_free(self->location);
      // A null value leaves `location` null, which start takes as standard output.
      self->location = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void ks_meta_dump_get_property(GObject* object, guint prop_id, GValue* value,
                                      GParamSpec* pspec) {
  KsMetaDump* self = KS_META_DUMP(object);
  switch (prop_id) {
    case PROP_LOCATION:
      GST_OBJECT_LOCK(self);
      // g_value_set_string copies the text, so the caller's value stays valid after the lock is
      // released.
      g_value_set_string(value, self->location);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static gboolean ks_meta_dump_start(GstBaseTransform* trans) {
  KsMetaDump* self = KS_META_DUMP(trans);
  // Copied so that the object lock is free again before the file is opened: GST_ELEMENT_ERROR
  // takes that lock itself and would deadlock.
  GST_OBJECT_LOCK(self);
  std::string location = self->location ? self->location : "";
  GST_OBJECT_UNLOCK(self);
  std::lock_guard<std::mutex> hold(*self->output_lock);
  self->frame = 0;
  if (location.empty()) {
    self->out = stdout;
    return TRUE;
  }
  // Mode "w" empties an existing file, so each start leaves only its own lines, numbered from 0.
  self->out = std::fopen(location.c_str(), "w");
  if (self->out == nullptr) {
    GST_ELEMENT_ERROR(
        self, RESOURCE, OPEN_WRITE,
        ("Could not open \"%s\" for writing: %s", location.c_str(), std::strerror(errno)),
        (nullptr));
    return FALSE;
  }
  return TRUE;
}

static gboolean ks_meta_dump_stop(GstBaseTransform* trans) {
  KsMetaDump* self = KS_META_DUMP(trans);
  std::lock_guard<std::mutex> hold(*self->output_lock);
  gboolean ok = TRUE;
  // Other code in the process may still write to stdout, so it is let go without being closed.
  if (self->out != nullptr && self->out != stdout) {
    // fclose writes out what is still buffered and can fail there. The stream is gone even then,
    // which is why `out` is cleared on both paths.
    if (std::fclose(self->out) != 0) {
      GST_ELEMENT_ERROR(self, RESOURCE, CLOSE,
                        ("Could not close the JSON Lines file: %s", std::strerror(errno)),
                        (nullptr));
      ok = FALSE;
    }
  }
  self->out = nullptr;
  return ok;
}

// Only reads the buffer: in passthrough mode the base class hands over the incoming one as it is,
// and it may be shared with other elements.
static GstFlowReturn ks_meta_dump_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
  KsMetaDump* self = KS_META_DUMP(trans);
  std::lock_guard<std::mutex> hold(*self->output_lock);
  std::string line;
  // An exception must not travel up through GStreamer's C code, so it becomes an element error and
  // a failed flow here.
  try {
    line = ksplatform::result_line(self->frame, buffer);
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not write the results as JSON"),
                      ("%s", e.what()));
    return GST_FLOW_ERROR;
  }
  ++self->frame;
  line += '\n';
  // Flushed per line, so that a reader following the file sees whole frames.
  if (std::fwrite(line.data(), 1, line.size(), self->out) != line.size() ||
      std::fflush(self->out) != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE,
                      ("Could not write the JSON Lines output: %s", std::strerror(errno)),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

// Runs once the last reference is gone, so no lock is taken. The parent's finalize comes last
// because it tears down the base object.
static void ks_meta_dump_finalize(GObject* object) {
  KsMetaDump* self = KS_META_DUMP(object);
  g_free(self->location);
  delete self->output_lock;
  G_OBJECT_CLASS(ks_meta_dump_parent_class)->finalize(object);
}

static void ks_meta_dump_class_init(KsMetaDumpClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  gobject_class->set_property = ks_meta_dump_set_property;
  gobject_class->get_property = ks_meta_dump_get_property;
  gobject_class->finalize = ks_meta_dump_finalize;
  trans_class->start = ks_meta_dump_start;
  trans_class->stop = ks_meta_dump_stop;
  trans_class->transform_ip = ks_meta_dump_transform_ip;

  // GST_PARAM_MUTABLE_READY only informs users and tools; set_property takes a value in any state.
  g_object_class_install_property(
      gobject_class, PROP_LOCATION,
      g_param_spec_string("location", "Location",
                          "File to write the JSON Lines to (unset: standard output)", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));

  gst_element_class_set_static_metadata(
      element_class, "Inference result dump", "Filter/Analyzer",
      "Passes buffers through and writes their inference results as JSON Lines",
      "Kestrom <support@kestrom.com>");
  ksplatform::add_any_pad_templates(element_class);
}

static void ks_meta_dump_init(KsMetaDump* self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
  self->location = nullptr;
  // GObject allocates the instance as zeroed memory and runs no C++ constructors, so the mutex is
  // built on the heap here and deleted in finalize.
  self->output_lock = new std::mutex();
  self->out = nullptr;
  self->frame = 0;
}
