// kstrans_posenet: people as keypoints and limbs from part-affinity pose output.
#include "kstrans_pose.h"

#include <new>

#include "kstrans_common.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_pose_debug);
#define GST_CAT_DEFAULT kstrans_pose_debug

namespace {

struct PoseConfig {};

}  // namespace

struct KstransPose {
  GstElement parent;
  PoseConfig config;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

struct KstransPoseClass {
  GstElementClass parent_class;
};

enum { PROP_0 };

G_DEFINE_TYPE_WITH_CODE(KstransPose, kstrans_pose, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_pose_debug, "kstrans_posenet", 0,
                                                "debug category for kestrom inference's "
                                                "pose translator"))

#define KSTRANS_POSE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), KSTRANS_TYPE_POSE, KstransPose))

static void kstrans_pose_set_property(GObject* object, guint prop_id, const GValue* value,
                                      GParamSpec* pspec) {
  KstransPose* self = KSTRANS_POSE(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_pose_get_property(GObject* object, guint prop_id, GValue* value,
                                      GParamSpec* pspec) {
  KstransPose* self = KSTRANS_POSE(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static GstFlowReturn kstrans_pose_chain(GstPad*, GstObject*, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(buffer);
}

static GstFlowReturn kstrans_pose_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransPose* self = KSTRANS_POSE(parent);
  static const kstrans::Messages messages = {"/nTranslate pose failed",
                                             "/nAttach pose inference result failed", true};
  return kstrans::chain_list(
      GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list, messages,
      [self](const kstrans::Tensor&, kestrom::ai::Result&) { return kstrans::Step::Failed; });
}

static void kstrans_pose_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_pose_parent_class)->dispose(object);
}

static void kstrans_pose_finalize(GObject* object) {
  KstransPose* self = KSTRANS_POSE(object);
  self->config.~PoseConfig();
  g_rec_mutex_clear(&self->lock);
  G_OBJECT_CLASS(kstrans_pose_parent_class)->finalize(object);
}

static void kstrans_pose_class_init(KstransPoseClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_pose_set_property;
  gobject_class->get_property = kstrans_pose_get_property;
  gobject_class->dispose = kstrans_pose_dispose;
  gobject_class->finalize = kstrans_pose_finalize;
  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator poseNet element",
                      "kestrom inference's poseNet translator");
}

static void kstrans_pose_init(KstransPose* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_pose_chain,
                     kstrans_pose_chain_list);
  new (&self->config) PoseConfig();
  g_rec_mutex_init(&self->lock);
}

gboolean kstrans_pose_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_posenet", GST_RANK_NONE, KSTRANS_TYPE_POSE);
}
