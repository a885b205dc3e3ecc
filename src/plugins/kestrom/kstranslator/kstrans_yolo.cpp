// kstrans_yolo: detection boxes from YOLOv3 output blobs.
#include "kstrans_yolo.h"

#include <new>

#include "kstrans_common.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_yolo_debug);
#define GST_CAT_DEFAULT kstrans_yolo_debug

namespace {

struct YoloConfig {
  kstrans::Labels labels;
};

}  // namespace

struct KstransYolo {
  GstElement parent;
  YoloConfig config;
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

struct KstransYoloClass {
  GstElementClass parent_class;
};

enum { PROP_0, PROP_LABEL };

G_DEFINE_TYPE_WITH_CODE(KstransYolo, kstrans_yolo, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_yolo_debug, "kstrans_yolo", 0,
                                                "debug category for kestrom inference's "
                                                "yolo translator"))

#define KSTRANS_YOLO(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), KSTRANS_TYPE_YOLO, KstransYolo))

static void kstrans_yolo_set_property(GObject* object, guint prop_id, const GValue* value,
                                      GParamSpec* pspec) {
  KstransYolo* self = KSTRANS_YOLO(object);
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

static void kstrans_yolo_get_property(GObject* object, guint prop_id, GValue* value,
                                      GParamSpec* pspec) {
  KstransYolo* self = KSTRANS_YOLO(object);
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

static GstFlowReturn kstrans_yolo_chain(GstPad*, GstObject*, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(buffer);
}

static GstFlowReturn kstrans_yolo_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransYolo* self = KSTRANS_YOLO(parent);
  static const kstrans::Messages messages = {"Translate yolo failed",
                                             "Attach yolo inference result failed"};
  return kstrans::chain_list(
      GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list, messages,
      [self](const kstrans::Tensor&, kestrom::ai::Result&) { return kstrans::Step::Failed; });
}

static void kstrans_yolo_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_yolo_parent_class)->dispose(object);
}

static void kstrans_yolo_finalize(GObject* object) {
  KstransYolo* self = KSTRANS_YOLO(object);
  g_free(self->label_file);
  self->config.~YoloConfig();
  g_rec_mutex_clear(&self->lock);
  G_OBJECT_CLASS(kstrans_yolo_parent_class)->finalize(object);
}

static void kstrans_yolo_class_init(KstransYoloClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_yolo_set_property;
  gobject_class->get_property = kstrans_yolo_get_property;
  gobject_class->dispose = kstrans_yolo_dispose;
  gobject_class->finalize = kstrans_yolo_finalize;
  kstrans::install_label_property(gobject_class, PROP_LABEL);
  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator yolo element",
                      "kestrom inference's yolo translator");
}

static void kstrans_yolo_init(KstransYolo* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_yolo_chain,
                     kstrans_yolo_chain_list);
  new (&self->config) YoloConfig();
  self->label_file = nullptr;
  g_rec_mutex_init(&self->lock);
}

gboolean kstrans_yolo_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_yolo", GST_RANK_NONE, KSTRANS_TYPE_YOLO);
}
