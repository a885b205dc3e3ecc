/**
 * SECTION:element-kstrans_classifier
 * @title: kstrans_classifier
 *
 * Classification translator: for every image of the batch, the class with the
 * best score in the network's output tensor, with its label and score, is
 * attached to the frame.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=4 ! kstensorinject tensor-size=5 \
 *     location=build/examples/classifier.f32 ! kstrans_classifier class_num=5 \
 *     label=examples/labels/classifier.txt ! fakesink
 * ]|
 */
#include "kstrans_classifier.h"

#include <new>

#include "kstrans_common.h"
#include "result_budget.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_classifier_debug);
// The GST_*_OBJECT macros log to this category, and the shared helpers get it as an argument so
// that their messages land here too.
#define GST_CAT_DEFAULT kstrans_classifier_debug

namespace {

constexpr gint kDefaultClassNum = 1000;

// The labels are a shared list that a new label file replaces whole instead of editing. A copy of
// this struct therefore keeps its own list alive and unchanged while a frame is decoded.
struct ClassifierConfig {
  gint batch_num = kstrans::kDefaultBatchNum;
  gint class_num = kDefaultClassNum;
  kstrans::Labels labels;
};

}  // namespace

// GObject allocates this struct without running C++ constructors, so config is built by hand in
// init and torn down in finalize. The lock guards config and label_file, which property calls and
// the streaming thread may reach at once.
struct _KstransClassifier {
  GstElement parent;
  ClassifierConfig config;
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

// GObject reserves property id 0, hence the placeholder.
enum { PROP_0, PROP_BATCH_NUM, PROP_CLASS_NUM, PROP_LABEL };

// The category is set up while the type is registered, so it exists before any instance can log.
G_DEFINE_TYPE_WITH_CODE(KstransClassifier, kstrans_classifier, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_classifier_debug, "kstrans_classifier", 0,
                                                "debug category for kestrom inference's "
                                                "classification translator"))

static void kstrans_classifier_set_property(GObject* object, guint prop_id, const GValue* value,
                                            GParamSpec* pspec) {
  KstransClassifier* self = KSTRANS_CLASSIFIER(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->config.batch_num = g_value_get_int(value);
      break;
    case PROP_CLASS_NUM:
      self->config.class_num = g_value_get_int(value);
      break;
    case PROP_LABEL:
      // The path is stored even when the file cannot be read, while the labels in use stay.
      // Reading the property back then gives the new path, not the source of the current labels.
      kstrans::set_label_file(GST_CAT_DEFAULT, GST_ELEMENT(self), &self->label_file,
                              &self->config.labels, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_classifier_get_property(GObject* object, guint prop_id, GValue* value,
                                            GParamSpec* pspec) {
  KstransClassifier* self = KSTRANS_CLASSIFIER(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->config.batch_num);
      break;
    case PROP_CLASS_NUM:
      g_value_set_int(value, self->config.class_num);
      break;
    case PROP_LABEL:
      // The value gets its own copy of the string, taken under the lock because a concurrent write
      // frees the old path.
      g_value_set_string(value, self->label_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static GstFlowReturn kstrans_classifier_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

// Runs once per buffer list, from chain_list. Skipped sends the frame on without a result after
// the cause was reported; only Attach puts the result on the frame.
static kstrans::Step kstrans_classifier_translate(KstransClassifier* self,
                                                  const kstrans::Tensor& tensor,
                                                  kestrom::ai::Result& result) {
  // One snapshot serves both checks and the decoder, so a property written in mid-frame cannot
  // make the checked shape differ from the decoded one.
  ClassifierConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  // With batch_num 2 and class_num 5 the tensor must hold at least 10 floats; 9 skip the frame, a
  // surplus passes.
  if (!kstrans::tensor_holds(GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
                             {config.batch_num, config.class_num})) {
    return kstrans::Step::Skipped;
  }
  // The reference points into the list held by the local config, which must outlive the decoder
  // call below.
  const kstrans::LabelList& labels = kstrans::label_list(config.labels);
  // Counts one record per image, not per class, each with room for a label copy, and refuses
  // before the decoder allocates anything.
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self),
          kstrans::shape_text({config.batch_num, config.class_num}),
          static_cast<uint64_t>(config.batch_num),
          sizeof(kestrom::ai::ClassificationResult) +
              kstrans::longest_label_copy(labels, static_cast<uint64_t>(config.class_num)))) {
    return kstrans::Step::Skipped;
  }
  // A missing decoder gives Skipped, a decoder returning false gives Failed. The lambda runs only
  // once a decoder was found, just before it starts.
  return kstrans::run_registered(
      GST_CAT_DEFAULT, GST_ELEMENT(self), kestrom::ai::Topology::Classifier,
      kestrom::ai::Engine::Generic, "Can not find classifier", tensor,
      {config.batch_num, config.class_num}, labels, kestrom::ai::TranslateInfo(), result, [&] {
        GST_DEBUG_OBJECT(self, "Ready to translate classification inference result with (%d, %d)",
                         config.batch_num, config.class_num);
      });
}

static GstFlowReturn kstrans_classifier_chain_list(GstPad*, GstObject* parent,
                                                   GstBufferList* list) {
  KstransClassifier* self = KSTRANS_CLASSIFIER(parent);
  static const kstrans::Messages messages = {"Translate failed", "Attach inference result failed"};
  // Buffer 0 of the list is the frame and buffer 1 the tensor. The lambda is called only within
  // this call, so it can hold a plain self pointer.
  return kstrans::chain_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list,
                             messages,
                             [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result) {
                               return kstrans_classifier_translate(self, tensor, result);
                             });
}

static void kstrans_classifier_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_classifier_parent_class)->dispose(object);
}

static void kstrans_classifier_finalize(GObject* object) {
  KstransClassifier* self = KSTRANS_CLASSIFIER(object);
  g_free(self->label_file);
  // GObject runs no C++ destructor for config, so its label list would leak without this.
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_classifier_parent_class)->finalize(object);
}

static void kstrans_classifier_class_init(KstransClassifierClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  // The accessors must be set before the properties are installed, since GObject refuses a
  // readable or writable property without them.
  gobject_class->set_property = kstrans_classifier_set_property;
  gobject_class->get_property = kstrans_classifier_get_property;
  gobject_class->dispose = kstrans_classifier_dispose;
  gobject_class->finalize = kstrans_classifier_finalize;

  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  // With at most 256 images per batch, the largest shape is 256 x 65535 = 16776960 floats.
  g_object_class_install_property(
      gobject_class, PROP_CLASS_NUM,
      g_param_spec_int("class_num", "Class number", "Classification number", 1, 65535,
                       kDefaultClassNum, flags));
  kstrans::install_label_property(gobject_class, PROP_LABEL);

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator classifier element",
                      "kestrom inference's clasification translator");
}

static void kstrans_classifier_init(KstransClassifier* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_classifier_chain,
                     kstrans_classifier_chain_list);
  // Placement new has to come before the first property write, which would otherwise assign to a
  // config that was never constructed.
  new (&self->config) ClassifierConfig();
  self->label_file = nullptr;
  g_rec_mutex_init(&self->lock);
  kestrom::ai::init_supports();
}

// Registers this element alone, with the same name and rank as the plugin's table.
gboolean kstrans_classifier_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_classifier", GST_RANK_NONE, KSTRANS_TYPE_CLASSIFIER);
}
