// kstensorinject: stands in for the platform's inference element. Every video
// buffer leaves as the buffer list [frame, next tensor of a file].
#include <mutex>
#include <string>

#include "ksplatform.h"
#include "tensor_file.h"

GST_DEBUG_CATEGORY_STATIC(ks_tensor_inject_debug);
#define GST_CAT_DEFAULT ks_tensor_inject_debug

namespace {

constexpr guint64 kDefaultTensorSize = 0;
constexpr gboolean kDefaultLoop = TRUE;

}  // namespace

// The change to PAUSED loads the tensors, chain pairs each incoming frame with one of them, and
// the change to READY clears them. `location` and `tensor_size` are read only at loading, `loop`
// for each frame.
struct KsTensorInject {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Properties, under the object lock.
  gchar* location;
  // Counted in floats, not bytes.
  guint64 tensor_size;
  gboolean loop;
  // Loaded on the change to PAUSED, released on the change to READY, used
  // by the streaming thread in between; under `file_lock`, a lock that thread
  // checkers see (the state change and the streaming thread meet only inside
  // GStreamer).
  std::mutex* file_lock;
  ksplatform::TensorFile file;
  // Frames taken since start. It is not wrapped at the tensor count: chain derives the index from
  // it and, without looping, recognises the end by it.
  guint64 frame;
  // Set when chain sends its own end of stream, so that sink_event can drop the one from upstream.
  gboolean eos_sent;  // streaming thread only
};

struct KsTensorInjectClass {
  GstElementClass parent_class;
};

enum { PROP_0, PROP_LOCATION, PROP_TENSOR_SIZE, PROP_LOOP };

G_DEFINE_TYPE_WITH_CODE(KsTensorInject, ks_tensor_inject, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(ks_tensor_inject_debug, "kstensorinject", 0,
                                                "tensor injection in place of inference"))

#define KS_TENSOR_INJECT(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_tensor_inject_get_type(), KsTensorInject))

static void ks_tensor_inject_set_property(GObject* object, guint prop_id, const GValue* value,
                                          GParamSpec* pspec) {
  KsTensorInject* self = KS_TENSOR_INJECT(object);
  // Held over the whole switch, so that start never copies a `location` that is just being freed.
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_LOCATION:
      g_free(self->location);
      self->location = g_value_dup_string(value);
      break;
    case PROP_TENSOR_SIZE:
      self->tensor_size = g_value_get_uint64(value);
      break;
    case PROP_LOOP:
      self->loop = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void ks_tensor_inject_get_property(GObject* object, guint prop_id, GValue* value,
                                          GParamSpec* pspec) {
  KsTensorInject* self = KS_TENSOR_INJECT(object);
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_LOCATION:
      g_value_set_string(value, self->location);
      break;
    case PROP_TENSOR_SIZE:
      g_value_set_uint64(value, self->tensor_size);
      break;
    case PROP_LOOP:
      g_value_set_boolean(value, self->loop);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Owns `frame`, as chain functions do: each path either unrefs it or puts it into the list, which
// gst_pad_push_list takes over.
static GstFlowReturn ks_tensor_inject_chain(GstPad*, GstObject* parent, GstBuffer* frame) {
  KsTensorInject* self = KS_TENSOR_INJECT(parent);
  // Read once, so that both end tests below see the same value even if the property changes in
  // between.
  GST_OBJECT_LOCK(self);
  const bool loop = self->loop;
  GST_OBJECT_UNLOCK(self);

  std::unique_lock<std::mutex> hold(*self->file_lock);
  const size_t count = self->file.tensor_count;
  // Has to come before the modulo below, which would divide by zero.
  if (count == 0) {
    // Unlocked before the error is posted, because synchronous message handlers run on this thread
    // and should not find the lock held.
    hold.unlock();
    gst_buffer_unref(frame);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("No tensor file loaded"), (nullptr));
    return GST_FLOW_ERROR;
  }
  // With three tensors and no looping, frames 0, 1 and 2 pass; a fourth buffer finds `frame` at 3
  // and is dropped.
  if (!loop && self->frame >= count) {
    // Upstream went on after our end of stream.
    hold.unlock();
    gst_buffer_unref(frame);
    return GST_FLOW_EOS;
  }
  // With three tensors, frames 0 to 4 take the tensors 0, 1, 2, 0, 1.
  const guint64 frame_number = self->frame++;
  const size_t index = static_cast<size_t>(frame_number % count);
  // Made under the lock because it reads `file`. The push further down runs without it, since
  // downstream may block there for a long time.
  GstBuffer* tensor = ksplatform::tensor_buffer(self->file, index);
  hold.unlock();

  // The tensor gets the times of its frame, but its offset is the tensor's index in the file, so
  // offsets repeat when looping.
  GST_BUFFER_PTS(tensor) = GST_BUFFER_PTS(frame);
  GST_BUFFER_DTS(tensor) = GST_BUFFER_DTS(frame);
  GST_BUFFER_DURATION(tensor) = GST_BUFFER_DURATION(frame);
  GST_BUFFER_OFFSET(tensor) = index;

  GstBufferList* list = gst_buffer_list_new_sized(2);
  // Adding hands the buffer over to the list, so neither may be used afterwards. The frame goes
  // first, as the element promises [frame, tensor].
  gst_buffer_list_add(list, frame);
  gst_buffer_list_add(list, tensor);
  GST_LOG_OBJECT(self, "frame %" G_GUINT64_FORMAT " with tensor %zu", frame_number, index);
  GstFlowReturn ret = gst_pad_push_list(self->srcpad, list);

  // Only after a successful push; otherwise downstream's own result is returned and no end of
  // stream is sent. With three tensors this holds at index 2, and with a single one right after
  // the first frame.
  if (ret == GST_FLOW_OK && !loop && index + 1 == count) {
    // The last tensor is out: end the stream here instead of relying on
    // upstream to turn our EOS flow into an event.
    GST_DEBUG_OBJECT(self, "last tensor pushed, sending end of stream");
    self->eos_sent = TRUE;
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
    // Tells upstream to stop sending; an end of stream event it still sends is dropped by
    // sink_event.
    ret = GST_FLOW_EOS;
  }
  return ret;
}

// Owns `event`: it is either unreffed here or passed to the default handler, which forwards it.
static gboolean ks_tensor_inject_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  KsTensorInject* self = KS_TENSOR_INJECT(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      if (self->eos_sent) {
        // Downstream already has the end of stream we sent.
        gst_event_unref(event);
        return TRUE;
      }
      break;
    // A flush also clears the end of stream state downstream, so the next one from upstream has to
    // get through.
    case GST_EVENT_FLUSH_STOP:
      self->eos_sent = FALSE;
      break;
    default:
      break;
  }
  return gst_pad_event_default(pad, parent, event);
}

// Loads into a local object first, so a failed load leaves the element's tensors and counter as
// they were.
static gboolean ks_tensor_inject_start(KsTensorInject* self) {
  GST_OBJECT_LOCK(self);
  std::string location = self->location ? self->location : "";
  const guint64 tensor_size = self->tensor_size;
  GST_OBJECT_UNLOCK(self);

  std::string error;
  ksplatform::TensorFile file;
  if (!ksplatform::load_tensor_file(location.c_str(), tensor_size, &file, &error)) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  GST_INFO_OBJECT(self, "%zu tensors of %zu floats from %s", file.tensor_count, file.tensor_floats,
                  location.c_str());
  std::lock_guard<std::mutex> hold(*self->file_lock);
  // Tensors can still be here if an earlier change to PAUSED failed after loading them, so they
  // are cleared before being replaced.
  ksplatform::clear_tensor_file(&self->file);
  self->file = file;
  self->frame = 0;
  self->eos_sent = FALSE;
  return TRUE;
}

static GstStateChangeReturn ks_tensor_inject_change_state(GstElement* element,
                                                          GstStateChange transition) {
  KsTensorInject* self = KS_TENSOR_INJECT(element);
  // Loaded before the parent class runs, because that activates the pads and buffers may arrive
  // from then on.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !ks_tensor_inject_start(self)) {
    return GST_STATE_CHANGE_FAILURE;
  }
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(ks_tensor_inject_parent_class)->change_state(element, transition);
  // Cleared after the parent class has run: it deactivates the pads and waits for a running chain
  // call, so no frame loses its tensors midway.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    std::lock_guard<std::mutex> hold(*self->file_lock);
    ksplatform::clear_tensor_file(&self->file);
  }
  return ret;
}

// Clears the tensors as well, for an element that loaded them but never went from PAUSED back to
// READY. No lock is needed once the last reference is gone.
static void ks_tensor_inject_finalize(GObject* object) {
  KsTensorInject* self = KS_TENSOR_INJECT(object);
  g_free(self->location);
  ksplatform::clear_tensor_file(&self->file);
  delete self->file_lock;
  G_OBJECT_CLASS(ks_tensor_inject_parent_class)->finalize(object);
}

static void ks_tensor_inject_class_init(KsTensorInjectClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->set_property = ks_tensor_inject_set_property;
  gobject_class->get_property = ks_tensor_inject_get_property;
  gobject_class->finalize = ks_tensor_inject_finalize;
  element_class->change_state = ks_tensor_inject_change_state;

  const auto ready_only = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      gobject_class, PROP_LOCATION,
      g_param_spec_string("location", "Location",
                          "File of little-endian 32-bit floats: the tensors, one after another",
                          nullptr, ready_only));
  // The upper limit keeps the size in bytes, tensor_size * sizeof(float), within 64 bits.
  g_object_class_install_property(
      gobject_class, PROP_TENSOR_SIZE,
      g_param_spec_uint64("tensor-size", "Tensor size",
                          "Floats per frame's tensor (0: the whole file is one tensor)", 0,
                          G_MAXUINT64 / sizeof(float), kDefaultTensorSize, ready_only));
  // Unlike the other two, this may change while playing, because chain reads it for each frame.
  g_object_class_install_property(
      gobject_class, PROP_LOOP,
      g_param_spec_boolean("loop", "Loop",
                           "After the last tensor start again at the first (false: end of stream "
                           "after the last tensor)",
                           kDefaultLoop,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_PLAYING)));

  gst_element_class_set_static_metadata(
      element_class, "Tensor injection", "Filter/Converter",
      "Stands in for inference: pushes each frame with the next tensor of a file as the buffer "
      "list [frame, tensor]",
      "Kestrom <support@kestrom.com>");
  ksplatform::add_any_pad_templates(element_class);
}

// Takes the pad templates from the class, so class_init must have added "sink" and "src" before.
static void ks_tensor_inject_init(KsTensorInject* self) {
  GstElementClass* klass = GST_ELEMENT_GET_CLASS(self);
  self->sinkpad =
      gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
  // The templates accept anything, so caps queries are passed on to the other side and the
  // neighbours settle the format between them. Allocation queries are passed through likewise.
  GST_PAD_SET_PROXY_CAPS(self->sinkpad);
  GST_PAD_SET_PROXY_ALLOCATION(self->sinkpad);
  gst_pad_set_chain_function(self->sinkpad, ks_tensor_inject_chain);
  gst_pad_set_event_function(self->sinkpad, ks_tensor_inject_sink_event);
  // The element takes ownership of the pad; `sinkpad` and `srcpad` are borrowed pointers, which
  // finalize therefore leaves alone.
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
  GST_PAD_SET_PROXY_CAPS(self->srcpad);
  GST_PAD_SET_PROXY_ALLOCATION(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  self->location = nullptr;
  self->tensor_size = kDefaultTensorSize;
  self->loop = kDefaultLoop;
  // No C++ constructor runs for the instance, so the mutex is allocated here and `file` is
  // assigned its default value explicitly.
  self->file_lock = new std::mutex();
  self->file = ksplatform::TensorFile();
  self->frame = 0;
  self->eos_sent = FALSE;
}
