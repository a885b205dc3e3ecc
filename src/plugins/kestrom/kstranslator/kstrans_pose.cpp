/**
 * SECTION:element-kstrans_posenet
 * @title: kstrans_posenet
 *
 * Pose translator: the confidence maps and part-affinity fields of a bottom-up
 * pose network are decoded into people, one keypoint record per body part
 * found and, with save-body-parts, one record per limb, attached to the frame.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=1 ! kstensorinject \
 *     location=build/examples/pose_two_people.f32 ! kstrans_posenet save-body-parts=true ! \
 *     fakesink
 * ]|
 */
#include "kstrans_pose.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "kstrans_common.h"
#include "property_scan.h"
#include "result_budget.h"

GST_DEBUG_CATEGORY_STATIC(kstrans_pose_debug);
#define GST_CAT_DEFAULT kstrans_pose_debug

// The category on its own, since the blob-size parser may log before the
// element type exists.
static void kstrans_pose_debug_init() {
  // Both the type registration and the blob-size parser come through here, possibly on different
  // threads. The once guard lets one caller initialise the category while others wait, and it
  // needs a nonzero value on leaving.
  static gsize done = 0;
  if (g_once_init_enter(&done)) {
    GST_DEBUG_CATEGORY_INIT(kstrans_pose_debug, "kstrans_posenet", 0,
                            "debug category for kestrom inference's pose translator");
    g_once_init_leave(&done, 1);
  }
}

namespace {

// Entries without an 'x' stand for both halves of a pair, so this parses to (18, 18) and (42, 42).
constexpr const char* kDefaultBlobSize = "18,42";
constexpr gfloat kDefaultThreshold = 0.2f;

// What a translation step reads, copied as a whole for each list. The property text for the blob
// sizes stays outside, since only its parsed form is needed there.
struct PoseConfig {
  kestrom::ai::PoseSettings settings;
  bool save_body_parts = false;
};

// analyze_pose_blob_size, telling a refused text by `*refused`: the grammar
// of kstrans_yolo's blob_size.
kestrom::ai::BlobSizes parse_blob_size(const char* text, bool* refused) {
  kestrom::ai::BlobSizes sizes;
  if (!kstrans::scan_blob_sizes(text, sizes)) {
    kstrans_pose_debug_init();
    GST_ERROR("Analyze pose blob size failed");
    *refused = true;
  }
  return sizes;
}

}  // namespace

// Drops the refusal flag, so a caller cannot tell a refused text from a null one: both return an
// empty list.
kestrom::ai::BlobSizes analyze_pose_blob_size(const char* text) {
  bool refused = false;
  return parse_blob_size(text, &refused);
}

// As GObject runs no C++ constructors, config is built by placement new in kstrans_pose_init and
// destroyed in finalize. blob_size is the owned text exactly as set, kept for reading back, while
// config.settings.blob_sizes holds what was parsed from it; the two must be replaced together
// under lock.
struct _KstransPose {
  GstElement parent;
  gint batch_num;
  gchar* blob_size;
  PoseConfig config;
  GstPad* sinkpad;
  GstPad* srcpad;
  GRecMutex lock;
};

enum { PROP_0, PROP_BATCH_NUM, PROP_BLOB_SIZE, PROP_THRESHOLD, PROP_SAVE_BODY_PARTS };

// Registering the type sets up the category through the same guarded function as the parser, so
// either may come first.
G_DEFINE_TYPE_WITH_CODE(KstransPose, kstrans_pose, GST_TYPE_ELEMENT, kstrans_pose_debug_init())

static void kstrans_pose_set_property(GObject* object, guint prop_id, const GValue* value,
                                      GParamSpec* pspec) {
  KstransPose* self = KSTRANS_POSE(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->batch_num = g_value_get_int(value);
      break;
    // The text is stored even when it is refused, so reading the property returns what was
    // written. The parsed list is then empty, replacing the earlier sizes instead of keeping them.
    // g_strdup passes a null text through as null.
    case PROP_BLOB_SIZE: {
      const gchar* text = g_value_get_string(value);
      g_free(self->blob_size);
      self->blob_size = g_strdup(text);
      bool refused = false;
      self->config.settings.blob_sizes = parse_blob_size(text, &refused);
      if (refused) {
        kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::BlobSize,
                           "Analyze pose blob size failed");
      }
      break;
    }
    case PROP_THRESHOLD:
      self->config.settings.threshold = g_value_get_float(value);
      break;
    case PROP_SAVE_BODY_PARTS:
      self->config.save_body_parts = g_value_get_boolean(value);
      break;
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
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->batch_num);
      break;
    case PROP_BLOB_SIZE:
      // g_value_set_string copies the text, so the caller's string survives a later write that
      // frees blob_size.
      g_value_set_string(value, self->blob_size);
      break;
    case PROP_THRESHOLD:
      g_value_set_float(value, self->config.settings.threshold);
      break;
    case PROP_SAVE_BODY_PARTS:
      g_value_set_boolean(value, self->config.save_body_parts);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static GstFlowReturn kstrans_pose_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

// Checks the blob-size layout, the tensor length and the result budget in that order, then calls
// the pose decoder directly, without a registry lookup. The first two checks end in Failed, so the
// protocol adds its own translation failure message; an exceeded budget ends in Skipped, as it has
// already been reported.
static kstrans::Step kstrans_pose_translate(KstransPose* self, const kstrans::Tensor& tensor,
                                            kestrom::ai::Result& result) {
  using namespace kestrom::ai;
  // Decoding works on this copy, so the lock is free again before any heavy work and a property
  // write cannot change the sizes or the threshold halfway.
  PoseConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  const BlobSizes& blob_sizes = config.settings.blob_sizes;
  if (!pose_blob_sizes_usable(blob_sizes)) {
    // The first entry is read only if there is one; an empty list is reported as 0 maps.
    gchar* text = g_strdup_printf("blob_size gives %" G_GSIZE_FORMAT
                                  " entries, the first with %d maps: the body model needs %d "
                                  "keypoint maps, then the part-affinity channels",
                                  blob_sizes.size(), blob_sizes.empty() ? 0 : blob_sizes[0].first,
                                  kPoseKeypointCount);
    GST_ERROR_OBJECT(self, "%s", text);
    // The error line above repeats for every list, while the bus warning is posted once. warn_once
    // takes a std::string, built here from text, so text can be freed right after the call.
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::Layout, text);
    g_free(text);
    return kstrans::Step::Failed;
  }
  // The required shape comes from the body model's constants, not from blob_size, so changing that
  // property does not change how many floats are needed.
  if (!kstrans::tensor_holds(GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
                             {kPoseKeypointCount + kPosePafChannels, kPoseGrid, kPoseGrid})) {
    return kstrans::Step::Failed;
  }
  // At most kPoseMaxPeaks keypoints per map and a limb per peak of every
  // link, each record carrying a keypoint name twice.
  size_t longest_name = 0;
  for (const char* name : keypoints) longest_name = std::max(longest_name, std::strlen(name));
  // An upper bound: limb records are counted even when save_body_parts is off. The first factor is
  // made 64-bit so that the whole product is computed in that width.
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self),
          kstrans::shape_text({kPoseKeypointCount + kPosePafChannels, kPoseGrid, kPoseGrid}),
          uint64_t{kPoseMaxPeaks} * (kPoseKeypointCount + kPoseLinkCount),
          sizeof(DetectionBoxResult) + 2 * kstrans::label_copy_bytes(longest_name))) {
    return kstrans::Step::Skipped;
  }
  if (kstrans::logs_debug(GST_CAT_DEFAULT)) {
    GST_DEBUG_OBJECT(self,
                     "Ready to translate pose of %d x %d x %d maps with blob_size %s, "
                     "threshold %g, save-body-parts %d",
                     kPoseKeypointCount, kPoseGrid, kPoseGrid,
                     kstrans::blob_sizes_text(blob_sizes).c_str(), config.settings.threshold,
                     config.save_body_parts ? 1 : 0);
  }
  // The decoder is given the real float count along with the pointer, and the limb switch as a
  // separate argument because it is not part of PoseSettings.
  if (!pose_translate_imeplement(tensor.floats, tensor.float_count, config.settings, result,
                                 config.save_body_parts)) {
    return kstrans::Step::Failed;
  }
  // Reads the first list of boxes, so a successful decode must have left at least one list, even
  // if it is empty. The debug macro evaluates this only when the line is logged.
  GST_DEBUG_OBJECT(self, "Translated pose: %" G_GSIZE_FORMAT " keypoint and limb records",
                   result.boxes()->front().size());
  return kstrans::Step::Attach;
}

static GstFlowReturn kstrans_pose_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransPose* self = KSTRANS_POSE(parent);
  // The final true selects printing: both failures go to standard output through gst_print instead
  // of the error log.
  static const kstrans::Messages messages = {"/nTranslate pose failed",
                                             "/nAttach pose inference result failed", true};
  return kstrans::chain_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list,
                             messages,
                             [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result) {
                               return kstrans_pose_translate(self, tensor, result);
                             });
}

// Only chains up, as dispose can run repeatedly; blob_size and config are released once, in
// finalize.
static void kstrans_pose_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_pose_parent_class)->dispose(object);
}

// destroy_config takes the lock and then clears it, so it has to come after any other use of the
// lock. The parent's finalize runs last, once this type's own fields are gone.
static void kstrans_pose_finalize(GObject* object) {
  KstransPose* self = KSTRANS_POSE(object);
  g_free(self->blob_size);
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_pose_parent_class)->finalize(object);
}

static void kstrans_pose_class_init(KstransPoseClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_pose_set_property;
  gobject_class->get_property = kstrans_pose_get_property;
  gobject_class->dispose = kstrans_pose_dispose;
  gobject_class->finalize = kstrans_pose_finalize;

  // Without G_PARAM_CONSTRUCT the defaults below are not applied to new elements, so
  // kstrans_pose_init sets the same values itself. Sharing kDefaultBlobSize and kDefaultThreshold
  // keeps both places in step.
  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  g_object_class_install_property(
      gobject_class, PROP_BLOB_SIZE,
      g_param_spec_string("blob_size", "Blob size",
                          "Inference output blob's output width and height", kDefaultBlobSize,
                          flags));
  g_object_class_install_property(
      gobject_class, PROP_THRESHOLD,
      g_param_spec_float("threshold", "Threshold", "Threshold of inference result", 0.0f, 1.0f,
                         kDefaultThreshold, flags));
  g_object_class_install_property(
      gobject_class, PROP_SAVE_BODY_PARTS,
      g_param_spec_boolean(
          "save-body-parts", "save-body-parts",
          "Whether to save body parts (link between joints ) to metadata and draw it", FALSE,
          flags));

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator poseNet element",
                      "kestrom inference's poseNet translator");
}

// Fills the fields without locking, since no other thread can reach the element yet. The default
// text goes through the same parser as a property write, so blob_size and the parsed sizes agree
// from the start. config must be constructed before its settings are assigned, and the lock must
// be ready before the first property access.
static void kstrans_pose_init(KstransPose* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_pose_chain,
                     kstrans_pose_chain_list);
  self->batch_num = kstrans::kDefaultBatchNum;
  self->blob_size = g_strdup(kDefaultBlobSize);
  new (&self->config) PoseConfig();
  self->config.settings.threshold = kDefaultThreshold;
  self->config.settings.blob_sizes = analyze_pose_blob_size(kDefaultBlobSize);
  g_rec_mutex_init(&self->lock);
}

// The element is registered as kstrans_posenet, the name pipelines use, although the type is
// KstransPose. GST_RANK_NONE keeps it out of autoplugging.
gboolean kstrans_pose_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_posenet", GST_RANK_NONE, KSTRANS_TYPE_POSE);
}
