// Plugin "kstestinfer": a stand-in for the platform's inference element, so
// that translators can run from a launch line. Every frame leaves as the
// buffer list [frame, tensor], the tensor being the raw 32-bit floats of the
// file named by "tensor". Built for tests and demos only; never installed.
#include <gst/gst.h>

// Registers an element that pairs each incoming frame with one fixed tensor and pushes the two
// downstream as a buffer list. Setting the property reads the whole file at once and keeps it as a
// buffer, so the chain function touches no file and only adds a reference per frame. The property
// may be set on one thread while another streams, so one mutex guards both the path and the
// buffer.
GST_DEBUG_CATEGORY_STATIC(kstestinfer_debug);
#define GST_CAT_DEFAULT kstestinfer_debug

namespace {

// The parent instance must stay the first member, because GObject casts one pointer between the
// two types. The element owns both pads once they are added, so finalize leaves them to the parent
// class.
struct KsTestInfer {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  gchar* tensor_path;
  GstBuffer* tensor;  // shared by every list; never written
  GMutex lock;
};

struct KsTestInferClass {
  GstElementClass parent_class;
};

enum { PROP_0, PROP_TENSOR };

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

GType ks_test_infer_get_type();
// The macro declares the init and class_init functions and defines ks_test_infer_parent_class, so
// those names must keep this prefix.
G_DEFINE_TYPE(KsTestInfer, ks_test_infer, GST_TYPE_ELEMENT)

KsTestInfer* self_of(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, ks_test_infer_get_type(), KsTestInfer);
}

// Replaces path and tensor together. The caller holds the lock, except in finalize, where no other
// user is left. The old path is freed before the new one is copied, so `path` must not point at
// tensor_path. A null path clears both; a failed read keeps the new path but leaves no tensor.
void load_tensor(KsTestInfer* self, const gchar* path) {
  g_free(self->tensor_path);
  self->tensor_path = g_strdup(path);
  if (self->tensor) gst_buffer_unref(self->tensor);
  self->tensor = nullptr;
  if (path == nullptr) return;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path, &contents, &length, &error)) {
    GST_ERROR_OBJECT(self, "Can not read tensor file %s: %s", path, error->message);
    g_error_free(error);
    return;
  }
  // The buffer takes over `contents` and frees it later. The bytes go out unconverted: a 24-byte
  // file serves as 6 floats.
  self->tensor = gst_buffer_new_wrapped(contents, length);
}

void set_property(GObject* object, guint prop_id, const GValue* value, GParamSpec* pspec) {
  KsTestInfer* self = self_of(object);
  if (prop_id != PROP_TENSOR) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  g_mutex_lock(&self->lock);
  load_tensor(self, g_value_get_string(value));
  g_mutex_unlock(&self->lock);
}

void get_property(GObject* object, guint prop_id, GValue* value, GParamSpec* pspec) {
  KsTestInfer* self = self_of(object);
  if (prop_id != PROP_TENSOR) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  g_mutex_lock(&self->lock);
  g_value_set_string(value, self->tensor_path);
  g_mutex_unlock(&self->lock);
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* frame) {
  KsTestInfer* self = self_of(parent);
  GstBufferList* list = gst_buffer_list_new_sized(2);
  // The list takes ownership of what is added: the frame passes on whole, while the tensor needs
  // an extra reference so that the element's own survives the push.
  gst_buffer_list_add(list, frame);
  g_mutex_lock(&self->lock);
  // Without a tensor the frame goes alone, as a short list.
  if (self->tensor) gst_buffer_list_add(list, gst_buffer_ref(self->tensor));
  g_mutex_unlock(&self->lock);
  // Pushed after unlocking, since downstream may block for long, and setting the property from
  // there on this thread would deadlock on the non-recursive mutex.
  return gst_pad_push_list(self->srcpad, list);
}

void finalize(GObject* object) {
  KsTestInfer* self = self_of(object);
  load_tensor(self, nullptr);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(ks_test_infer_parent_class)->finalize(object);
}

void ks_test_infer_class_init(KsTestInferClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  g_object_class_install_property(
      gobject_class, PROP_TENSOR,
      g_param_spec_string("tensor", "Tensor", "File of raw 32-bit floats sent with every frame",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Test inference stand-in", "AI/Test",
                                        "Pushes each frame with a tensor from a file as a list",
                                        "Kestrom Vision Team <vision@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

void ks_test_infer_init(KsTestInfer* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  GST_PAD_SET_PROXY_CAPS(self->sinkpad);
  gst_pad_set_chain_function(self->sinkpad, chain);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  GST_PAD_SET_PROXY_CAPS(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  self->tensor_path = nullptr;
  self->tensor = nullptr;
  g_mutex_init(&self->lock);
}

gboolean plugin_init(GstPlugin* plugin) {
  // The category must exist before an element logs to it, so it is set up ahead of registration.
  GST_DEBUG_CATEGORY_INIT(kstestinfer_debug, "kstestinfer", 0, "test inference stand-in");
  return gst_element_register(plugin, "kstestinfer", GST_RANK_NONE, ks_test_infer_get_type());
}

}  // namespace

#define PACKAGE "qor-srep-plugin"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kstestinfer,
                  "Test stand-in for the inference element", plugin_init, "3.8.1", "LGPL",
                  "Kestrom GStreamer QOR Plug-ins", "https://www.kestrom.com")
