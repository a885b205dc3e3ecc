// ksinferstub: stands in for the platform's inference element. Every frame
// goes downstream as the buffer list [frame, tensor], the tensor being the
// raw bytes of the file named by "tensor-location" (32-bit floats in host
// order), read once and shared by every list.
#include <gst/gst.h>

// Pairs each incoming frame with a tensor buffer and pushes both downstream as one list. The chain
// function asks for the tensor, which is loaded from the file on first need and then kept in the
// element. Setting the property drops the cached tensor, so the next frame loads the new file. The
// object lock guards path and tensor, because properties can be set from another thread while
// frames flow.
GST_DEBUG_CATEGORY_STATIC(ksinferstub_debug);
#define GST_CAT_DEFAULT ksinferstub_debug

namespace {

// The parent struct has to stay the first member, since GObject casts between the two types by
// address.
struct KsInferStub {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  gchar* location;    // under the object lock
  GstBuffer* tensor;  // loaded from `location` on the first frame
};

struct KsInferStubClass {
  GstElementClass parent_class;
};

// GObject reserves property id 0, so real properties start at 1.
enum { PROP_0, PROP_TENSOR_LOCATION };

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

GType ks_infer_stub_get_type();
#define KS_INFER_STUB(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_infer_stub_get_type(), KsInferStub))

// Defines the get_type function and ks_infer_stub_parent_class, and expects functions named
// ks_infer_stub_init and ks_infer_stub_class_init.
G_DEFINE_TYPE(KsInferStub, ks_infer_stub, GST_TYPE_ELEMENT)

// The tensor for the next list, loading it on first use; NULL after posting
// an error.
GstBuffer* tensor_for_frame(KsInferStub* self) {
  GST_OBJECT_LOCK(self);
  if (self->tensor == nullptr && self->location != nullptr) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (g_file_get_contents(self->location, &contents, &length, &error)) {
      // The new buffer takes ownership of `contents`, so it is not freed here.
      self->tensor = gst_buffer_new_wrapped(contents, length);
    } else {
      // Posting an error message takes the object lock itself, and that lock is not recursive, so
      // it must be released first.
      GST_OBJECT_UNLOCK(self);
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Can not read the tensor file"),
                        ("%s", error->message));
      g_error_free(error);
      return nullptr;
    }
  }
  // The caller gets its own reference, taken under the lock, so a property change right afterwards
  // can not free the tensor in use.
  GstBuffer* tensor = self->tensor ? gst_buffer_ref(self->tensor) : nullptr;
  GST_OBJECT_UNLOCK(self);
  if (tensor == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No tensor file set"),
                      ("Set \"tensor-location\""));
  }
  return tensor;
}

GstFlowReturn ks_infer_stub_chain(GstPad*, GstObject* parent, GstBuffer* frame) {
  KsInferStub* self = KS_INFER_STUB(parent);
  GstBuffer* tensor = tensor_for_frame(self);
  if (tensor == nullptr) {
    // A chain function owns the buffer it receives, so the error path has to release it.
    gst_buffer_unref(frame);
    return GST_FLOW_ERROR;
  }
  GstBufferList* list = gst_buffer_list_new_sized(2);
  // The list takes over both references, and the push takes over the list, so nothing is released
  // here. The frame must stay first and the tensor second.
  gst_buffer_list_add(list, frame);
  gst_buffer_list_add(list, tensor);
  return gst_pad_push_list(self->srcpad, list);
}

void ks_infer_stub_set_property(GObject* object, guint prop_id, const GValue* value,
                                GParamSpec* pspec) {
  KsInferStub* self = KS_INFER_STUB(object);
  switch (prop_id) {
    case PROP_TENSOR_LOCATION:
      GST_OBJECT_LOCK(self);
      g_free(self->location);
      self->location = g_value_dup_string(value);
      // Releases only the element's reference; lists already sent downstream keep theirs.
      if (self->tensor) gst_buffer_unref(self->tensor);
      self->tensor = nullptr;
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void ks_infer_stub_get_property(GObject* object, guint prop_id, GValue* value,
                                GParamSpec* pspec) {
  KsInferStub* self = KS_INFER_STUB(object);
  switch (prop_id) {
    case PROP_TENSOR_LOCATION:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->location);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void ks_infer_stub_finalize(GObject* object) {
  KsInferStub* self = KS_INFER_STUB(object);
  // No lock is needed, as the last reference is gone. The parent's finalize comes last because it
  // tears down the instance these fields live in.
  g_free(self->location);
  if (self->tensor) gst_buffer_unref(self->tensor);
  G_OBJECT_CLASS(ks_infer_stub_parent_class)->finalize(object);
}

void ks_infer_stub_class_init(KsInferStubClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = ks_infer_stub_set_property;
  gobject_class->get_property = ks_infer_stub_get_property;
  gobject_class->finalize = ks_infer_stub_finalize;
  g_object_class_install_property(
      gobject_class, PROP_TENSOR_LOCATION,
      g_param_spec_string("tensor-location", "Tensor location",
                          "File of raw 32-bit floats sent as the tensor of every frame", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Inference stand-in", "AI/Inference",
                                        "Pairs every frame with a fixed tensor read from a file",
                                        "Kestrom Vision Team <vision@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

void ks_infer_stub_init(KsInferStub* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  // Caps queries are answered from the opposite side of the element, so it adds no format
  // restrictions of its own.
  GST_PAD_SET_PROXY_CAPS(self->sinkpad);
  gst_pad_set_chain_function(self->sinkpad, ks_infer_stub_chain);
  // The element takes ownership of the pad, which is why finalize does not release the pads.
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  GST_PAD_SET_PROXY_CAPS(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  self->location = nullptr;
  self->tensor = nullptr;
}

gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(ksinferstub_debug, "ksinferstub", 0, "inference stand-in");
  // With rank NONE, autoplugging does not select the element; pipelines have to name it.
  return gst_element_register(plugin, "ksinferstub", GST_RANK_NONE, ks_infer_stub_get_type());
}

}  // namespace

// GST_PLUGIN_DEFINE uses PACKAGE, so it has to be defined first.
#define PACKAGE "ksinferstub"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ksinferstub,
                  "Stand-in for the platform's inference element", plugin_init, "3.8.1", "LGPL",
                  "Kestrom platform stand-ins", "https://www.kestrom.com")
