/**
 * SECTION:element-kstrans_segment
 * @title: kstrans_segment
 *
 * Segmentation translator: the class of every cell of the network's output
 * blob, from per-class scores or a plane of class indices (only_max_prob), is
 * attached to the frame as a class map with labels, at the blob's size.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=4 ! kstensorinject tensor-size=192 \
 *     location=build/examples/segment.f32 ! kstrans_segment only_max_prob=true \
 *     blob_width=16 blob_height=12 label=examples/labels/segment.txt ! fakesink
 * ]|
 */
#include "kstrans_segment.h"

#include <new>
#include <vector>

#include "kstrans_common.h"
#include "result_budget.h"

// Registered under the type definition below and passed explicitly to the shared kstrans helpers,
// so what they log about this element appears under its own category.
GST_DEBUG_CATEGORY_STATIC(kstrans_segment_debug);
#define GST_CAT_DEFAULT kstrans_segment_debug

namespace {

// The values one translation depends on, kept together so that a frame can copy them in one step
// under the lock. The labels member is a C++ object, so the struct needs real construction and
// destruction inside the GObject instance.
struct SegmentConfig {
  gint batch_num = kstrans::kDefaultBatchNum;
  gint class_num = 1;
  gint blob_width = 640;
  gint blob_height = 640;
  // Changes the tensor layout that is expected: one plane of class indices per image instead of
  // class_num planes of scores.
  gboolean only_max_prob = FALSE;
  kstrans::Labels labels;
};

}  // namespace

// GObject allocates this as zeroed memory and runs no C++ constructors, so config is built by hand
// in init and torn down in finalize.
struct _KstransSegment {
  GstElement parent;
  SegmentConfig config;
  // Owned text behind the label property, NULL until one is set; the labels used for translation
  // live in config.
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Guards config and label_file, which property calls and the streaming thread may touch at the
  // same time.
  GRecMutex lock;
};

// GObject reserves property id 0, so PROP_0 only fills that place and real ids start at 1.
enum {
  PROP_0,
  PROP_BATCH_NUM,
  PROP_CLASS_NUM,
  PROP_BLOB_WIDTH,
  PROP_BLOB_HEIGHT,
  PROP_ONLY_MAX_PROB,
  PROP_LABEL,
};

G_DEFINE_TYPE_WITH_CODE(KstransSegment, kstrans_segment, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_segment_debug, "kstrans_segment", 0,
                                                "debug category for kestrom inference's "
                                                "segmentation translator"))

static void kstrans_segment_set_property(GObject* object, guint prop_id, const GValue* value,
                                         GParamSpec* pspec) {
  KstransSegment* self = KSTRANS_SEGMENT(object);
  // Held until the function returns, so a frame copies the configuration either before or after a
  // write, not in the middle of one.
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->config.batch_num = g_value_get_int(value);
      break;
    case PROP_CLASS_NUM:
      self->config.class_num = g_value_get_int(value);
      break;
    case PROP_BLOB_WIDTH:
      self->config.blob_width = g_value_get_int(value);
      break;
    case PROP_BLOB_HEIGHT:
      self->config.blob_height = g_value_get_int(value);
      break;
    case PROP_ONLY_MAX_PROB:
      self->config.only_max_prob = g_value_get_boolean(value);
      break;
    case PROP_LABEL:
      // Takes both the stored text and the labels, so the two are handled under one hold of the
      // lock.
      kstrans::set_label_file(GST_CAT_DEFAULT, GST_ELEMENT(self), &self->label_file,
                              &self->config.labels, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_segment_get_property(GObject* object, guint prop_id, GValue* value,
                                         GParamSpec* pspec) {
  KstransSegment* self = KSTRANS_SEGMENT(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->config.batch_num);
      break;
    case PROP_CLASS_NUM:
      g_value_set_int(value, self->config.class_num);
      break;
    case PROP_BLOB_WIDTH:
      g_value_set_int(value, self->config.blob_width);
      break;
    case PROP_BLOB_HEIGHT:
      g_value_set_int(value, self->config.blob_height);
      break;
    case PROP_ONLY_MAX_PROB:
      g_value_set_boolean(value, self->config.only_max_prob);
      break;
    case PROP_LABEL:
      // g_value_set_string duplicates the text, so the caller's value stays valid after the lock
      // is released and the property is rewritten.
      g_value_set_string(value, self->label_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Tensors are translated only on the buffer-list path; a single buffer goes to the shared refusal,
// whose flow return is passed on.
static GstFlowReturn kstrans_segment_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

static kstrans::Step kstrans_segment_translate(KstransSegment* self, const kstrans::Tensor& tensor,
                                               kestrom::ai::Result& result,
                                               kestrom::ai::SegmentClassIds& ids) {
  SegmentConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  const int planes = config.only_max_prob ? 1 : config.class_num;
  if (!kstrans::tensor_holds(GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
                             {config.batch_num, planes, config.blob_height, config.blob_width})) {
    return kstrans::Step::Skipped;
  }
  std::vector<int> dims;
  if (config.only_max_prob) {
    dims = {config.batch_num, config.blob_height, config.blob_width};
  } else {
    dims = {config.batch_num, config.class_num, config.blob_height, config.blob_width};
  }
  const kstrans::LabelList& labels = kstrans::label_list(config.labels);
  // A class-index plane may name any label; score planes only their own.
  const uint64_t classes =
      config.only_max_prob ? UINT64_MAX : static_cast<uint64_t>(config.class_num);
  const uint64_t cells = static_cast<uint64_t>(config.batch_num) *
                         static_cast<uint64_t>(config.blob_height) *
                         static_cast<uint64_t>(config.blob_width);
  const std::string shape =
      config.only_max_prob
          ? kstrans::shape_text({config.batch_num, config.blob_height, config.blob_width})
          : kstrans::shape_text(
                {config.batch_num, config.class_num, config.blob_height, config.blob_width});
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self), shape, cells,
          sizeof(kestrom::ai::SegmentResult) + kstrans::longest_label_copy(labels, classes))) {
    return kstrans::Step::Skipped;
  }
  return kstrans::run_registered_map(
      GST_CAT_DEFAULT, GST_ELEMENT(self), kestrom::ai::Topology::Segment,
      "Can not find segmentation", tensor, dims, labels, result, ids, [&] {
        if (config.only_max_prob) {
          GST_DEBUG_OBJECT(self, "Ready to translate segment inference result with (%d, %d, %d)",
                           config.batch_num, config.blob_height, config.blob_width);
        } else {
          GST_DEBUG_OBJECT(
              self, "Ready to translate segment inference result with (%d, %d, %d, %d)",
              config.batch_num, config.class_num, config.blob_height, config.blob_width);
        }
      });
}

static GstFlowReturn kstrans_segment_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransSegment* self = KSTRANS_SEGMENT(parent);
  static const kstrans::Messages messages = {"Translate failed", "Attach inference result failed"};
  return kstrans::chain_map_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad,
                                 list, messages,
                                 [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result,
                                        kestrom::ai::SegmentClassIds& ids) {
                                   return kstrans_segment_translate(self, tensor, result, ids);
                                 });
}

// Dispose may run more than once and the object can still be used after it, so nothing is freed
// here; that is left to finalize.
static void kstrans_segment_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_segment_parent_class)->dispose(object);
}

static void kstrans_segment_finalize(GObject* object) {
  KstransSegment* self = KSTRANS_SEGMENT(object);
  g_free(self->label_file);
  // Counterpart of the placement new and the mutex initialisation in init, neither of which
  // GObject undoes by itself. The lock must not be used after this.
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_segment_parent_class)->finalize(object);
}

static void kstrans_segment_class_init(KstransSegmentClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_segment_set_property;
  gobject_class->get_property = kstrans_segment_get_property;
  gobject_class->dispose = kstrans_segment_dispose;
  gobject_class->finalize = kstrans_segment_finalize;

  // The defaults given below repeat the initialisers of SegmentConfig: 1 class, 640 x 640,
  // only_max_prob off. Change both together, or the advertised default and the real one differ.
  // The lower bounds of 1 keep these dimensions from being zero.
  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  g_object_class_install_property(
      gobject_class, PROP_CLASS_NUM,
      g_param_spec_int("class_num", "Class number", "Deep learning model class number", 1, 65536, 1,
                       flags));
  g_object_class_install_property(
      gobject_class, PROP_BLOB_WIDTH,
      g_param_spec_int("blob_width", "Blob Width", "Deep learning inference result blob's width", 1,
                       65536, 640, flags));
  g_object_class_install_property(
      gobject_class, PROP_BLOB_HEIGHT,
      g_param_spec_int("blob_height", "Blob Height", "Deep learning inference result blob's height",
                       1, 65536, 640, flags));
  g_object_class_install_property(
      gobject_class, PROP_ONLY_MAX_PROB,
      g_param_spec_boolean("only_max_prob", "Only Max Prob",
                           "Inference result only remain max probability class. If this is true "
                           "will ignore class number property.",
                           FALSE, flags));
  kstrans::install_label_property(gobject_class, PROP_LABEL);

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator segmentation element",
                      "kestrom inference's segmentation translator");
}

static void kstrans_segment_init(KstransSegment* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_segment_chain,
                     kstrans_segment_chain_list);
  // Constructs the config in memory that GObject only zeroed; assigning to it without this would
  // use a labels object that was not constructed.
  new (&self->config) SegmentConfig();
  self->label_file = nullptr;
  // Must be ready before the first property access, since both accessors lock it.
  g_rec_mutex_init(&self->lock);
  // Runs with each new instance, and so before a frame can reach run_registered.
  kestrom::ai::init_supports();
}

// Rank NONE keeps autoplugging from choosing the element; it has to be named in the pipeline.
// FALSE means the registration failed.
gboolean kstrans_segment_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_segment", GST_RANK_NONE, KSTRANS_TYPE_SEGMENT);
}
