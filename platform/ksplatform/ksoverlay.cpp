// ksoverlay: draws the inference results attached to a frame onto it, in
// place: boxes with label and score, pose keypoints and limbs, segmentation
// maps as a colour mask and the winning class of a classification.
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <exception>

#include "gstksmeta_read.h"
#include "ksplatform.h"
#include "overlay_draw.h"

GST_DEBUG_CATEGORY_STATIC(ks_overlay_debug);
#define GST_CAT_DEFAULT ks_overlay_debug

namespace {

// Each format listed here has a case in layout_of and keeps its pixels in a single plane, which is
// why transform_frame_ip wraps plane 0 alone. A new format has to meet both conditions.
#define KS_OVERLAY_CAPS GST_VIDEO_CAPS_MAKE("{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, GRAY8 }")

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KS_OVERLAY_CAPS));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KS_OVERLAY_CAPS));

// Registers the flags type on first use. g_once_init_enter lets one thread in and makes others
// wait until g_once_init_leave has stored the type, so the name is registered once.
GType draw_flags_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // Static because the type system keeps a pointer to the table instead of copying it; the zero
    // entry marks its end. The last string of an entry is the short name for pipelines:
    // draw=boxes+pose sets kDrawBoxes | kDrawPose.
    static const GFlagsValue values[] = {
        {ksplatform::kDrawBoxes, "Detection boxes with label and score", "boxes"},
        {ksplatform::kDrawPose, "Pose keypoints and limbs", "pose"},
        {ksplatform::kDrawSegments, "Segmentation maps as a colour mask", "segments"},
        {ksplatform::kDrawClassifications, "Best class and score of a classification",
         "classifications"},
        {0, nullptr, nullptr},
    };
    GType t = g_flags_register_static("KsOverlayDraw", values);
    g_once_init_leave(&type, t);
  }
  return type;
}

// Translates a video format into the channel order for draw_result and the OpenCV type for the
// pixel matrix. On false both outputs are left unset, so the caller must not use them.
bool layout_of(GstVideoFormat format, ksplatform::PixelLayout* layout, int* cv_type) {
  using ksplatform::PixelLayout;
  switch (format) {
    case GST_VIDEO_FORMAT_RGB:
      *layout = PixelLayout::RGB;
      *cv_type = CV_8UC3;
      return true;
    case GST_VIDEO_FORMAT_BGR:
      *layout = PixelLayout::BGR;
      *cv_type = CV_8UC3;
      return true;
    case GST_VIDEO_FORMAT_RGBx:
      *layout = PixelLayout::RGBx;
      *cv_type = CV_8UC4;
      return true;
    case GST_VIDEO_FORMAT_BGRx:
      *layout = PixelLayout::BGRx;
      *cv_type = CV_8UC4;
      return true;
    // The OpenCV type counts the padding byte too: xRGB takes four bytes per pixel, padding first
    // and red second, hence CV_8UC4. Only the layout tells where the colours are.
    case GST_VIDEO_FORMAT_xRGB:
      *layout = PixelLayout::xRGB;
      *cv_type = CV_8UC4;
      return true;
    case GST_VIDEO_FORMAT_xBGR:
      *layout = PixelLayout::xBGR;
      *cv_type = CV_8UC4;
      return true;
    case GST_VIDEO_FORMAT_GRAY8:
      *layout = PixelLayout::Gray;
      *cv_type = CV_8UC1;
      return true;
    default:
      return false;
  }
}

}  // namespace

struct KsOverlay {
  GstVideoFilter parent;
  // Combination of the kDraw flags; with 0 frames pass undrawn.
  guint draw;  // under the object lock
};

struct KsOverlayClass {
  GstVideoFilterClass parent_class;
};

enum { PROP_0, PROP_DRAW };

G_DEFINE_TYPE_WITH_CODE(KsOverlay, ks_overlay, GST_TYPE_VIDEO_FILTER,
                        GST_DEBUG_CATEGORY_INIT(ks_overlay_debug, "ksoverlay", 0,
                                                "inference results drawn onto frames"))

#define KS_OVERLAY(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_overlay_get_type(), KsOverlay))

static void ks_overlay_set_property(GObject* object, guint prop_id, const GValue* value,
                                    GParamSpec* pspec) {
  KsOverlay* self = KS_OVERLAY(object);
  switch (prop_id) {
    case PROP_DRAW:
      GST_OBJECT_LOCK(self);
      self->draw = g_value_get_flags(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void ks_overlay_get_property(GObject* object, guint prop_id, GValue* value,
                                    GParamSpec* pspec) {
  KsOverlay* self = KS_OVERLAY(object);
  switch (prop_id) {
    case PROP_DRAW:
      GST_OBJECT_LOCK(self);
      g_value_set_flags(value, self->draw);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Draws into the frame that the base class has mapped. Each path returns GST_FLOW_OK, so a frame
// without results, or one that cannot be drawn, still goes downstream.
static GstFlowReturn ks_overlay_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
  KsOverlay* self = KS_OVERLAY(filter);
  // One copy of the flags serves the whole frame, so a change during playback shows from the next
  // frame on, and drawing does not hold the object lock.
  GST_OBJECT_LOCK(self);
  const guint what = self->draw;
  GST_OBJECT_UNLOCK(self);

  const guint count = ks_meta_result_count(frame->buffer);
  if (count == 0 || what == 0) return GST_FLOW_OK;
  ksplatform::PixelLayout layout;
  int cv_type;
  if (!layout_of(GST_VIDEO_FRAME_FORMAT(frame), &layout, &cv_type)) return GST_FLOW_OK;
  // Wraps the mapped memory without copying, so drawing changes the frame itself. The stride is
  // passed because rows can end in padding: an RGB row of 101 pixels has 303 bytes, which
  // GStreamer by default rounds up to 304.
  cv::Mat pixels(GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_WIDTH(frame), cv_type,
                 GST_VIDEO_FRAME_PLANE_DATA(frame, 0),
                 static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)));
  // Results are drawn in the order they are attached, so a later one can paint over an earlier
  // one.
  for (guint i = 0; i < count; ++i) {
    const kestrom::ai::Result* result = ks_meta_result(frame->buffer, i);
    if (result == nullptr) continue;
    // The try sits inside the loop so that the results after a failing one are still drawn.
    try {
      ksplatform::draw_result(pixels, layout, *result, what);
    } catch (const std::exception& e) {
      // A result that cannot be drawn costs its drawing, not the stream.
      GST_WARNING_OBJECT(self, "Could not draw result %u: %s", i, e.what());
    }
  }
  return GST_FLOW_OK;
}

static void ks_overlay_class_init(KsOverlayClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);
  gobject_class->set_property = ks_overlay_set_property;
  gobject_class->get_property = ks_overlay_get_property;
  filter_class->transform_frame_ip = ks_overlay_transform_frame_ip;

  // May be changed while playing, since transform_frame_ip reads the flags anew for each frame.
  g_object_class_install_property(
      gobject_class, PROP_DRAW,
      g_param_spec_flags("draw", "Draw", "Which results to draw", draw_flags_get_type(),
                         ksplatform::kDrawAll,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                  GST_PARAM_MUTABLE_PLAYING)));

  gst_element_class_set_static_metadata(
      element_class, "Inference result overlay", "Filter/Effect/Video",
      "Draws the inference results attached to a frame onto it: boxes, pose keypoints and limbs, "
      "segmentation masks, classifications",
      "Kestrom <support@kestrom.com>");
  // The base class creates its pads from the templates named "src" and "sink", so both must be
  // added here.
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

// The default in the property's description does not set the field, so the same value is assigned
// here.
static void ks_overlay_init(KsOverlay* self) { self->draw = ksplatform::kDrawAll; }
