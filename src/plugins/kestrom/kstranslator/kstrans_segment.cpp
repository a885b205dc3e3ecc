// kstrans_segment: per-cell class map from a segmentation tensor.
#include "kstrans_segment.h"

#include <new>

#include "kstrans_common.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_segment_debug);
#define GST_CAT_DEFAULT kstrans_segment_debug

namespace {

struct SegmentConfig {
  kstrans::Labels labels;
};

}  // namespace

struct KstransSegment {
  GstElement parent;
  SegmentConfig config;
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

struct KstransSegmentClass {
  GstElementClass parent_class;
};

enum { PROP_0, PROP_LABEL };

G_DEFINE_TYPE_WITH_CODE(KstransSegment, kstrans_segment, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_segment_debug, "kstrans_segment", 0,
                                                "debug category for kestrom inference's "
                                                "segmentation translator"))

#define KSTRANS_SEGMENT(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), KSTRANS_TYPE_SEGMENT, KstransSegment))

static void kstrans_segment_set_property(GObject* object, guint prop_id, const GValue* value,
                                         GParamSpec* pspec) {
  KstransSegment* self = KSTRANS_SEGMENT(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_LABEL:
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
    case PROP_LABEL:
      g_value_set_string(value, self->label_file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static GstFlowReturn kstrans_segment_chain(GstPad*, GstObject*, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(buffer);
}

static GstFlowReturn kstrans_segment_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransSegment* self = KSTRANS_SEGMENT(parent);
  static const kstrans::Messages messages = {"Translate failed", "Attach inference result failed"};
  return kstrans::chain_list(
      GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list, messages,
      [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result) {
        SegmentConfig config = kstrans::copy_under_lock(&self->lock, self->config);
        return kstrans::run_registered(
            GST_CAT_DEFAULT, GST_ELEMENT(self), kestrom::ai::Topology::Segment,
            kestrom::ai::Engine::Generic, "Can not find segmentation", tensor, {},
            kstrans::label_list(config.labels), kestrom::ai::TranslateInfo(), result);
      });
}

static void kstrans_segment_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_segment_parent_class)->dispose(object);
}

static void kstrans_segment_finalize(GObject* object) {
  KstransSegment* self = KSTRANS_SEGMENT(object);
  g_free(self->label_file);
  self->config.~SegmentConfig();
  g_rec_mutex_clear(&self->lock);
  G_OBJECT_CLASS(kstrans_segment_parent_class)->finalize(object);
}

static void kstrans_segment_class_init(KstransSegmentClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_segment_set_property;
  gobject_class->get_property = kstrans_segment_get_property;
  gobject_class->dispose = kstrans_segment_dispose;
  gobject_class->finalize = kstrans_segment_finalize;
  kstrans::install_label_property(gobject_class, PROP_LABEL);
  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator segmentation element",
                      "kestrom inference's segmentation translator");
}

static void kstrans_segment_init(KstransSegment* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_segment_chain,
                     kstrans_segment_chain_list);
  new (&self->config) SegmentConfig();
  self->label_file = nullptr;
  g_rec_mutex_init(&self->lock);
  kestrom::ai::init_supports();
}

gboolean kstrans_segment_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_segment", GST_RANK_NONE, KSTRANS_TYPE_SEGMENT);
}
