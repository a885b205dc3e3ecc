/**
 * SECTION:element-kstrans_ssd
 * @title: kstrans_ssd
 *
 * SSD detection translator: the records of a detection-output tensor whose
 * confidence passes the threshold are attached to the frame as boxes, one
 * list per image of the batch.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=12 ! kstensorinject tensor-size=1400 \
 *     location=build/examples/ssd.f32 ! kstrans_ssd threshold=0.8 \
 *     label=examples/labels/ssd.txt ! fakesink
 * ]|
 */
#include "kstrans_ssd.h"

#include <new>

#include "kstrans_common.h"
#include "result_budget.h"

// The shared helpers receive this category as an argument, so their messages about the element are
// filtered together with its own.
GST_DEBUG_CATEGORY_STATIC(kstrans_ssd_debug);
#define GST_CAT_DEFAULT kstrans_ssd_debug

namespace {

// Used both by SSDConfig and by the property definition, so the advertised default and the real
// one cannot drift apart; the same holds for the threshold.
constexpr gint kDefaultMaxCount = 200;
constexpr gfloat kDefaultThreshold = 0.8f;
constexpr int kRecordFloats = 7;  // image, class, confidence, x1, y1, x2, y2

// Snapshot unit of a translation: copied whole under the lock for each tensor. Its labels member
// makes explicit construction and destruction necessary.
struct SSDConfig {
  gint batch_num = kstrans::kDefaultBatchNum;
  gint max_count = kDefaultMaxCount;
  gfloat threshold = kDefaultThreshold;
  kstrans::Labels labels;
};

}  // namespace

// The instance memory comes zeroed from GObject with no constructor run, so init builds config in
// place and finalize destroys it.
struct _KstransSSD {
  GstElement parent;
  SSDConfig config;
  // Owned copy of the label property's text, kept for the getter; NULL until a label file is set.
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Protects config and label_file between property calls and the streaming thread.
  GRecMutex lock;
};

enum { PROP_0, PROP_BATCH_NUM, PROP_MAX_COUNT, PROP_THRESHOLD, PROP_LABEL };

G_DEFINE_TYPE_WITH_CODE(KstransSSD, kstrans_ssd, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_ssd_debug, "kstrans_ssd", 0,
                                                "debug category for kestrom inference's "
                                                "ssd translator"))

static void kstrans_ssd_set_property(GObject* object, guint prop_id, const GValue* value,
                                     GParamSpec* pspec) {
  KstransSSD* self = KSTRANS_SSD(object);
  // Covers the whole switch, including the label update, and is released on return.
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->config.batch_num = g_value_get_int(value);
      break;
    case PROP_MAX_COUNT:
      self->config.max_count = g_value_get_int(value);
      break;
    case PROP_THRESHOLD:
      self->config.threshold = g_value_get_float(value);
      break;
    case PROP_LABEL:
      // The text and the labels are handed over together while the lock is held, so a frame's copy
      // cannot fall between the two.
      kstrans::set_label_file(GST_CAT_DEFAULT, GST_ELEMENT(self), &self->label_file,
                              &self->config.labels, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_ssd_get_property(GObject* object, guint prop_id, GValue* value,
                                     GParamSpec* pspec) {
  KstransSSD* self = KSTRANS_SSD(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->config.batch_num);
      break;
    case PROP_MAX_COUNT:
      g_value_set_int(value, self->config.max_count);
      break;
    case PROP_THRESHOLD:
      g_value_set_float(value, self->config.threshold);
      break;
    case PROP_LABEL:
      g_value_set_string(value, self->label_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Only buffer lists carry tensors to the decoder; a lone buffer ends in the shared refusal.
static GstFlowReturn kstrans_ssd_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

// Records of the tensor that can become boxes: as many as the decoder keeps
// or more (it also drops those naming no image of the batch). Counted
// instead of taking batch_num x max_count, which would refuse every frame of
// a large max_count however few detections it holds.
static uint64_t kstrans_ssd_candidates(const kstrans::Tensor& tensor, const SSDConfig& config) {
  // Widened before multiplying, so the product of batch_num and max_count is not limited to 32
  // bits.
  const uint64_t records =
      static_cast<uint64_t>(config.batch_num) * static_cast<uint64_t>(config.max_count);
  uint64_t candidates = 0;
  const float* record = tensor.floats;
  // Walks batch_num x max_count records of 7 floats without looking at the tensor's size, so the
  // caller must have checked that first.
  for (uint64_t r = 0; r < records; ++r, record += kRecordFloats) {
    // The decoder's comparison, under which NaN never passes.
    if (static_cast<double>(record[2] - config.threshold) >= 1e-8 && record[0] >= 0.0f) {
      // The confidence must exceed the threshold: at threshold 0.8 a record of 0.9 counts, while
      // one of exactly 0.8 gives a difference of 0 and does not. A negative image number is not
      // counted either.
      ++candidates;
    }
  }
  // May exceed the final number of boxes, because an image number beyond the batch is still
  // counted; for a budget, too high is the harmless side.
  return candidates;
}

static kstrans::Step kstrans_ssd_translate(KstransSSD* self, const kstrans::Tensor& tensor,
                                           kestrom::ai::Result& result) {
  // Size check, candidate count and decoding share this copy, so they agree on the record count
  // and the threshold even if a property changes meanwhile.
  SSDConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  // Must come before the candidates are counted, which reads every record. Batch 1 with the
  // default max_count needs 1 x 200 x 7 = 1400 floats, the tensor-size of the example launch line.
  if (!kstrans::tensor_holds(GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
                             {config.batch_num, config.max_count, kRecordFloats})) {
    return kstrans::Step::Skipped;
  }
  const kstrans::LabelList& labels = kstrans::label_list(config.labels);
  // Any class value of a record names a label.
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self),
          kstrans::shape_text({config.batch_num, 1, config.max_count, kRecordFloats}),
          kstrans_ssd_candidates(tensor, config),
          sizeof(kestrom::ai::DetectionBoxResult) +
              kstrans::longest_label_copy(labels, UINT64_MAX))) {
    // Skipped, not failed: the frame is too costly to describe, but nothing went wrong in
    // decoding.
    return kstrans::Step::Skipped;
  }
  kestrom::ai::TranslateInfo info;
  // The threshold travels to the decoder by name, and is the same value the candidates were
  // counted with.
  info["threshold"] = kestrom::ai::TranslateElem(config.threshold);
  // The shape has an extra axis of 1 compared with the size check above, which leaves the number
  // of floats unchanged.
  return kstrans::run_registered(
      GST_CAT_DEFAULT, GST_ELEMENT(self), kestrom::ai::Topology::SSD, kestrom::ai::Engine::Generic,
      "Can not find ssd", tensor, {config.batch_num, 1, config.max_count, kRecordFloats}, labels,
      info, result, [&] {
        GST_DEBUG_OBJECT(self, "Ready to translate ssd inference result with (%d, 1, %d, 7)",
                         config.batch_num, config.max_count);
      });
}

// Streaming entry point: chain_list handles the list and the pads and calls the translation back
// with a tensor and a result to fill.
static GstFlowReturn kstrans_ssd_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransSSD* self = KSTRANS_SSD(parent);
  // Static storage keeps the texts alive for any use during the call and builds them once.
  static const kstrans::Messages messages = {"Translate failed", "Attach inference result failed"};
  return kstrans::chain_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list,
                             messages,
                             [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result) {
                               return kstrans_ssd_translate(self, tensor, result);
                             });
}

// Only chains up, since dispose can be repeated; owned memory is released in finalize, which runs
// once.
static void kstrans_ssd_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_ssd_parent_class)->dispose(object);
}

static void kstrans_ssd_finalize(GObject* object) {
  KstransSSD* self = KSTRANS_SSD(object);
  g_free(self->label_file);
  // Undoes the placement new and the mutex initialisation of init; config and lock are unusable
  // afterwards, so the parent's finalize comes last.
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_ssd_parent_class)->finalize(object);
}

static void kstrans_ssd_class_init(KstransSSDClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_ssd_set_property;
  gobject_class->get_property = kstrans_ssd_get_property;
  gobject_class->dispose = kstrans_ssd_dispose;
  gobject_class->finalize = kstrans_ssd_finalize;

  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  // The minimum of 1 means that a tensor has at least one record per image, and the maximum limits
  // the records read per image to 65535.
  g_object_class_install_property(gobject_class, PROP_MAX_COUNT,
                                  g_param_spec_int("max_count", "Max count", "SSD result max count",
                                                   1, 65535, kDefaultMaxCount, flags));
  g_object_class_install_property(
      gobject_class, PROP_THRESHOLD,
      g_param_spec_float("threshold", "Threshold", "Threshold of inference result", 0.0f, 1.0f,
                         kDefaultThreshold, flags));
  kstrans::install_label_property(gobject_class, PROP_LABEL);

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator ssd element",
                      "kestrom inference's ssd translator");
}

// Runs before the new object is visible to other threads, so the fields are filled without taking
// the lock.
static void kstrans_ssd_init(KstransSSD* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_ssd_chain,
                     kstrans_ssd_chain_list);
  // Gives config its defaults and a constructed labels object; the zeroed memory from GObject is
  // not enough for a C++ member.
  new (&self->config) SSDConfig();
  self->label_file = nullptr;
  g_rec_mutex_init(&self->lock);
  // Done for every instance, so it precedes any call of run_registered from this element's chain
  // function.
  kestrom::ai::init_supports();
}

// With rank NONE the element is used only when named, not picked by autoplugging. The result tells
// whether the registration succeeded.
gboolean kstrans_ssd_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_ssd", GST_RANK_NONE, KSTRANS_TYPE_SSD);
}
