/**
 * SECTION:element-kstrans_fcn
 * @title: kstrans_fcn
 *
 * FCN segmentation translator: the best class of every cell of a coarse grid
 * of class scores, enlarged to the network's input size, is attached to the
 * frame as a class map with labels.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=4 ! kstensorinject tensor-size=144 \
 *     location=build/examples/fcn.f32 ! kstrans_fcn class_num=3 blob_width=8 blob_height=6 \
 *     input_width=64 input_height=48 label=examples/labels/fcn.txt ! fakesink
 * ]|
 */
#include "kstrans_fcn.h"

#include <new>
#include <vector>

#include "kstrans_common.h"
#include "result_budget.h"
#include "trans_supports.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_fcn_debug);
#define GST_CAT_DEFAULT kstrans_fcn_debug

namespace {

// Everything a translation step reads, grouped so that kstrans_fcn_translate can take it in one
// copy under the lock. The labels are held by shared pointer, so that copy costs a few integers
// and a reference count.
struct FCNConfig {
  gint batch_num = kstrans::kDefaultBatchNum;
  gint class_num = 21;
  gint input_width = 1024;
  gint input_height = 512;
  // A new element starts at 26 × 10 although introspection declares the
  // defaults the other way round (10 × 26); both are kept as they are.
  gint blob_width = 26;
  gint blob_height = 10;
  kstrans::Labels labels;
};

}  // namespace

// GObject allocates this as zeroed memory and runs no C++ constructor or destructor, so config is
// built by placement new in kstrans_fcn_init and destroyed by hand in finalize. parent has to stay
// the first member for the GObject casts to work. label_file is owned here, and lock guards it
// together with config.
struct _KstransFCN {
  GstElement parent;
  FCNConfig config;
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

// GObject reserves property id 0, so PROP_0 only keeps the real ids starting at 1.
enum {
  PROP_0,
  PROP_BATCH_NUM,
  PROP_CLASS_NUM,
  PROP_INPUT_WIDTH,
  PROP_INPUT_HEIGHT,
  PROP_BLOB_WIDTH,
  PROP_BLOB_HEIGHT,
  PROP_LABEL,
};

// The extra code runs once while the type is registered, so the debug category exists before an
// instance can log. The macro also defines kstrans_fcn_parent_class, which dispose and finalize
// chain up through.
G_DEFINE_TYPE_WITH_CODE(KstransFCN, kstrans_fcn, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_fcn_debug, "kstrans_fcn", 0,
                                                "debug category for kestrom inference's "
                                                "fcn translator"))

static void kstrans_fcn_set_property(GObject* object, guint prop_id, const GValue* value,
                                     GParamSpec* pspec) {
  KstransFCN* self = KSTRANS_FCN(object);
  // Property writes may come from an application thread while the streaming thread copies config,
  // so both take this lock. A new value takes effect with the next list, because a translation
  // already running works on its own copy.
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->config.batch_num = g_value_get_int(value);
      break;
    case PROP_CLASS_NUM:
      self->config.class_num = g_value_get_int(value);
      break;
    case PROP_INPUT_WIDTH:
      self->config.input_width = g_value_get_int(value);
      break;
    case PROP_INPUT_HEIGHT:
      self->config.input_height = g_value_get_int(value);
      break;
    case PROP_BLOB_WIDTH:
      self->config.blob_width = g_value_get_int(value);
      break;
    case PROP_BLOB_HEIGHT:
      self->config.blob_height = g_value_get_int(value);
      break;
    case PROP_LABEL:
      kstrans::set_label_file(GST_CAT_DEFAULT, GST_ELEMENT(self), &self->label_file,
                              &self->config.labels, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_fcn_get_property(GObject* object, guint prop_id, GValue* value,
                                     GParamSpec* pspec) {
  KstransFCN* self = KSTRANS_FCN(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->config.batch_num);
      break;
    case PROP_CLASS_NUM:
      g_value_set_int(value, self->config.class_num);
      break;
    case PROP_INPUT_WIDTH:
      g_value_set_int(value, self->config.input_width);
      break;
    case PROP_INPUT_HEIGHT:
      g_value_set_int(value, self->config.input_height);
      break;
    case PROP_BLOB_WIDTH:
      g_value_set_int(value, self->config.blob_width);
      break;
    case PROP_BLOB_HEIGHT:
      g_value_set_int(value, self->config.blob_height);
      break;
    case PROP_LABEL:
      // This is the path as last set, even when its file was refused and config.labels still holds
      // an earlier list.
      g_value_set_string(value, self->label_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Buffer lists go to kstrans_fcn_chain_list, so only a buffer pushed on its own ends up here.
static GstFlowReturn kstrans_fcn_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

static kstrans::Step kstrans_fcn_translate(KstransFCN* self, const kstrans::Tensor& tensor,
                                           kestrom::ai::Result& result,
                                           kestrom::ai::SegmentClassIds& ids) {
  FCNConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  const std::vector<int> dims = {config.batch_num,    3,
                                 config.input_height, config.input_width,
                                 config.class_num,    config.blob_height,
                                 config.blob_width};
  if (!kstrans::tensor_holds(
          GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
          {config.batch_num, config.class_num, config.blob_height, config.blob_width})) {
    return kstrans::Step::Skipped;
  }
  // The map is sized by the input, not by the tensor; its classes are 8-bit.
  const kstrans::LabelList& labels = kstrans::label_list(config.labels);
  const uint64_t map_cells = static_cast<uint64_t>(config.batch_num) *
                             static_cast<uint64_t>(config.input_height) *
                             static_cast<uint64_t>(config.input_width);
  const uint64_t classes = kestrom::ai::fcn_map_classes(config.class_num);
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self),
          kstrans::shape_text({config.batch_num, 3, config.input_height, config.input_width,
                               config.class_num, config.blob_height, config.blob_width}),
          map_cells,
          sizeof(kestrom::ai::SegmentResult) + kstrans::longest_label_copy(labels, classes))) {
    return kstrans::Step::Skipped;
  }
  return kstrans::run_registered_map(
      GST_CAT_DEFAULT, GST_ELEMENT(self), kestrom::ai::Topology::FCN, "Can not find fcn translator",
      tensor, dims, labels, result, ids, [&] {
        GST_DEBUG_OBJECT(self,
                         "Ready to translate fcn inference result with (%d, 3, %d, %d, %d, %d, %d)",
                         config.batch_num, config.input_height, config.input_width,
                         config.class_num, config.blob_height, config.blob_width);
      });
}

static GstFlowReturn kstrans_fcn_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransFCN* self = KSTRANS_FCN(parent);
  static const kstrans::Messages messages = {"Translate failed", "Attach inference result failed"};
  return kstrans::chain_map_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad,
                                 list, messages,
                                 [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result,
                                        kestrom::ai::SegmentClassIds& ids) {
                                   return kstrans_fcn_translate(self, tensor, result, ids);
                                 });
}

// GObject may run dispose more than once, so nothing is released here; owned memory waits for
// finalize, which runs once.
static void kstrans_fcn_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_fcn_parent_class)->dispose(object);
}

// No reference is left at this point, so label_file can be freed without the lock. destroy_config
// also clears the lock, so nothing after it may take it. The pads are not released here because
// they belong to the element they were added to.
static void kstrans_fcn_finalize(GObject* object) {
  KstransFCN* self = KSTRANS_FCN(object);
  g_free(self->label_file);
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_fcn_parent_class)->finalize(object);
}

static void kstrans_fcn_class_init(KstransFCNClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_fcn_set_property;
  gobject_class->get_property = kstrans_fcn_get_property;
  gobject_class->dispose = kstrans_fcn_dispose;
  gobject_class->finalize = kstrans_fcn_finalize;

  // These flags lack G_PARAM_CONSTRUCT, so GObject does not write the declared defaults into a new
  // element: its starting values come from FCNConfig. The ranges do take effect, as GObject clamps
  // a value to its spec before set_property sees it.
  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  g_object_class_install_property(
      gobject_class, PROP_CLASS_NUM,
      g_param_spec_int("class_num", "Class number", "FCN deep learning model class number", 1,
                       65535, 21, flags));
  g_object_class_install_property(
      gobject_class, PROP_INPUT_WIDTH,
      g_param_spec_int("input_width", "Input width", "FCN deep learning model input width", 1,
                       65535, 1024, flags));
  g_object_class_install_property(
      gobject_class, PROP_INPUT_HEIGHT,
      g_param_spec_int("input_height", "Input height", "FCN deep learning model input height", 1,
                       65535, 512, flags));
  g_object_class_install_property(
      gobject_class, PROP_BLOB_WIDTH,
      g_param_spec_int("blob_width", "Blob width", "FCN inference result blob width", 1, 65535, 10,
                       flags));
  g_object_class_install_property(
      gobject_class, PROP_BLOB_HEIGHT,
      g_param_spec_int("blob_height", "Blob height", "FCN inference result blob height", 1, 65535,
                       26, flags));
  kstrans::install_label_property(gobject_class, PROP_LABEL);

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator fcn element",
                      "kestrom inference's fcn translator");
}

// Runs before the new element is visible to any other thread, so the fields can be filled without
// the lock. Assigning to config instead of constructing it in place would use a labels pointer
// that was never constructed.
static void kstrans_fcn_init(KstransFCN* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_fcn_chain,
                     kstrans_fcn_chain_list);
  new (&self->config) FCNConfig();
  self->label_file = nullptr;
  g_rec_mutex_init(&self->lock);
  kestrom::ai::init_supports();
}

// GST_RANK_NONE keeps autoplugging from choosing the element; a pipeline has to name it.
gboolean kstrans_fcn_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_fcn", GST_RANK_NONE, KSTRANS_TYPE_FCN);
}
