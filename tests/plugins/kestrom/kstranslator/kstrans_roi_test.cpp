// The region-of-interest metas every translator attaches beside its result,
// read by a consumer that knows only GstVideo (roi_reader.c) and compared
// with the result read back from the metadata library.
#include <gst/video/gstvideometa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "example_tensors.h"
#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "translator_harness.h"

extern "C" {
#include "roi_reader.h"
}

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
const char* kSizedCaps = "video/x-raw,format=RGB,width=320,height=240";

std::string labels(const char* file) {
  return std::string(KS_SOURCE_DIR "/examples/labels/") + file;
}

guint pixel(double fraction, int extent) {
  const double held = fraction >= 0.0 ? (fraction <= 1.0 ? fraction : 1.0) : 0.0;
  return static_cast<guint>(std::lround(held * extent));
}

double field_double(const GstStructure* s, const char* field) {
  double v = NAN;
  EXPECT_TRUE(gst_structure_get_double(s, field, &v)) << field;
  return v;
}
int field_int(const GstStructure* s, const char* field) {
  int v = -1;
  EXPECT_TRUE(gst_structure_get_int(s, field, &v)) << field;
  return v;
}
std::string field_string(const GstStructure* s, const char* field) {
  const char* v = gst_structure_get_string(s, field);
  EXPECT_NE(v, nullptr) << field;
  return v ? v : "";
}
// A list field's length.
guint array_size(const GstStructure* s, const char* field) {
  const GValue* v = gst_structure_get_value(s, field);
  EXPECT_TRUE(v != nullptr && GST_VALUE_HOLDS_ARRAY(v)) << field;
  return v && GST_VALUE_HOLDS_ARRAY(v) ? gst_value_array_get_size(v) : 0;
}

// The ROIs a detection, classification or map result should give, checked
// one by one against what the reader saw on `frame`.
void expect_rois_of(const Result& result, RoiReader* reader, guint frame, int width, int height) {
  const guint seen = roi_reader_count(reader, frame);
  for (guint i = 0; i < seen; ++i) {
    const RoiSeen* roi = roi_reader_get(reader, frame, i);
    EXPECT_EQ(roi->id, static_cast<gint>(i));  // ids run 0, 1, 2 ... in order
    EXPECT_EQ(roi->parent_id, -1);
    ASSERT_NE(roi->param, nullptr);
  }
  if (const auto* classes = result.classifications()) {
    ASSERT_EQ(seen, classes->size());
    for (guint i = 0; i < seen; ++i) {
      const RoiSeen* roi = roi_reader_get(reader, frame, i);
      const auto& c = (*classes)[i];
      EXPECT_STREQ(roi->param_names, "classification");
      EXPECT_EQ(roi->roi_type, c.label);
      EXPECT_EQ(std::vector<guint>({roi->x, roi->y, roi->w, roi->h}),
                std::vector<guint>({0, 0, guint(width), guint(height)}));
      EXPECT_EQ(field_string(roi->param, "label"), c.label);
      EXPECT_EQ(field_int(roi->param, "label_id"), c.index);
      EXPECT_EQ(field_double(roi->param, "confidence"), c.prob);
      EXPECT_EQ(field_int(roi->param, "image"), static_cast<int>(i));
    }
  } else if (const auto* boxes = result.boxes()) {
    guint i = 0;
    for (size_t image = 0; image < boxes->size(); ++image) {
      for (const DetectionBoxResult& b : (*boxes)[image]) {
        ASSERT_LT(i, seen);
        const RoiSeen* roi = roi_reader_get(reader, frame, i++);
        EXPECT_STREQ(roi->param_names, "detection");
        EXPECT_EQ(roi->roi_type, b.obj_label.empty() ? std::to_string(b.class_id) : b.obj_label);
        EXPECT_EQ(roi->x, pixel(b.x1, width));
        EXPECT_EQ(roi->y, pixel(b.y1, height));
        EXPECT_EQ(roi->x + roi->w, pixel(b.x2, width));
        EXPECT_EQ(roi->y + roi->h, pixel(b.y2, height));
        EXPECT_EQ(field_double(roi->param, "x_min"), b.x1);
        EXPECT_EQ(field_double(roi->param, "y_min"), b.y1);
        EXPECT_EQ(field_double(roi->param, "x_max"), b.x2);
        EXPECT_EQ(field_double(roi->param, "y_max"), b.y2);
        EXPECT_EQ(field_double(roi->param, "confidence"), b.prob);
        EXPECT_EQ(field_int(roi->param, "label_id"), b.class_id);
        EXPECT_EQ(field_string(roi->param, "label"), b.obj_label);
        EXPECT_EQ(field_int(roi->param, "obj_id"), b.obj_id);
        EXPECT_EQ(field_int(roi->param, "image"), static_cast<int>(image));
      }
    }
    EXPECT_EQ(i, seen);
  } else if (const auto* maps = result.segments()) {
    ASSERT_EQ(seen, maps->size());
    for (guint i = 0; i < seen; ++i) {
      const RoiSeen* roi = roi_reader_get(reader, frame, i);
      const auto& rows = (*maps)[i];
      EXPECT_STREQ(roi->param_names, "segmentation");
      EXPECT_STREQ(roi->roi_type, "segmentation");
      EXPECT_EQ(std::vector<guint>({roi->x, roi->y, roi->w, roi->h}),
                std::vector<guint>({0, 0, guint(width), guint(height)}));
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(field_int(roi->param, "width"), static_cast<int>(rows[0].size()));
      EXPECT_EQ(field_int(roi->param, "height"), static_cast<int>(rows.size()));
      const GValue* bytes = gst_structure_get_value(roi->param, "class_ids");
      ASSERT_TRUE(bytes != nullptr && G_VALUE_HOLDS(bytes, G_TYPE_BYTES));
      gsize size = 0;
      const auto* ids = static_cast<const int32_t*>(
          g_bytes_get_data(static_cast<GBytes*>(g_value_get_boxed(bytes)), &size));
      ASSERT_EQ(size, rows.size() * rows[0].size() * sizeof(int32_t));
      std::map<int, std::string> label_of;
      size_t cell = 0;
      for (const auto& row : rows) {
        for (const auto& c : row) {
          ASSERT_EQ(ids[cell++], c.class_id) << "cell " << cell - 1;
          label_of[c.class_id] = c.label;
        }
      }
      const GValue* label_ids = gst_structure_get_value(roi->param, "label_ids");
      const GValue* names = gst_structure_get_value(roi->param, "labels");
      ASSERT_EQ(array_size(roi->param, "label_ids"), label_of.size());
      ASSERT_EQ(array_size(roi->param, "labels"), label_of.size());
      guint k = 0;
      for (const auto& [id, label] : label_of) {
        EXPECT_EQ(g_value_get_int(gst_value_array_get_value(label_ids, k)), id);
        EXPECT_EQ(g_value_get_string(gst_value_array_get_value(names, k)), label);
        ++k;
      }
    }
  } else {
    EXPECT_EQ(seen, 0u);
  }
}

// The pose records of one image, as the people the ROIs hold: each
// person's keypoints, then its limbs.
void expect_people_of(const Result& result, RoiReader* reader, guint frame, guint people,
                      bool limbs) {
  const auto* boxes = result.boxes();
  ASSERT_NE(boxes, nullptr);
  ASSERT_EQ(boxes->size(), 1u);
  const std::vector<DetectionBoxResult>& records = (*boxes)[0];
  ASSERT_EQ(roi_reader_count(reader, frame), people);
  size_t next = 0;
  for (guint i = 0; i < people; ++i) {
    const RoiSeen* roi = roi_reader_get(reader, frame, i);
    EXPECT_EQ(roi->id, static_cast<gint>(i));
    EXPECT_STREQ(roi->roi_type, "person");
    EXPECT_STREQ(roi->param_names, limbs ? "keypoints,limbs" : "keypoints");
    const GstStructure* kp = roi->param;
    const guint count = array_size(kp, "index");
    ASSERT_EQ(array_size(kp, "name"), count);
    ASSERT_EQ(array_size(kp, "score"), count);
    double x_lo = 1, x_hi = 0, y_lo = 1, y_hi = 0;
    for (guint k = 0; k < count; ++k, ++next) {
      ASSERT_LT(next, records.size());
      const DetectionBoxResult& r = records[next];
      EXPECT_EQ(g_value_get_int(gst_value_array_get_value(gst_structure_get_value(kp, "index"), k)),
                r.obj_id);
      EXPECT_EQ(
          g_value_get_string(gst_value_array_get_value(gst_structure_get_value(kp, "name"), k)),
          r.obj_label);
      EXPECT_EQ(g_value_get_double(gst_value_array_get_value(gst_structure_get_value(kp, "x"), k)),
                r.x1);
      EXPECT_EQ(g_value_get_double(gst_value_array_get_value(gst_structure_get_value(kp, "y"), k)),
                r.y1);
      x_lo = std::min<double>(x_lo, r.x1), x_hi = std::max<double>(x_hi, r.x1);
      y_lo = std::min<double>(y_lo, r.y1), y_hi = std::max<double>(y_hi, r.y1);
    }
    EXPECT_EQ(roi->x, pixel(x_lo, kWidth));
    EXPECT_EQ(roi->x + roi->w, pixel(x_hi, kWidth));
    EXPECT_EQ(roi->y, pixel(y_lo, kHeight));
    EXPECT_EQ(roi->y + roi->h, pixel(y_hi, kHeight));
    // Its limbs follow its keypoints in the records as well.
    while (next < records.size() && records[next].class_label == "pose") ++next;
  }
  EXPECT_EQ(next, records.size());
}

struct Case {
  const char* name;
  std::string launch;
  std::vector<float> (*tensor)(int frame);
  int frames;
};

std::vector<Case> cases() {
  using namespace ksexamples;
  return {
      {"classifier", "kstrans_classifier class_num=5 label=" + labels("classifier.txt"),
       classifier_tensor, kClassifierFrames},
      {"ssd", "kstrans_ssd max_count=200 threshold=0.8 label=" + labels("ssd.txt"), ssd_tensor, 3},
      {"yolo",
       "kstrans_yolo class_num=2 blob_size=13 mask=(0,1,2) anchor=(120,200),(200,120),(150,150) "
       "input_width=416 input_height=416 threshold=0.8 label=" +
           labels("yolo.txt"),
       yolo_tensor, 3},
      {"segment",
       "kstrans_segment only_max_prob=true blob_width=16 blob_height=12 label=" +
           labels("segment.txt"),
       segment_tensor, 3},
      {"fcn",
       "kstrans_fcn class_num=3 blob_width=8 blob_height=6 input_width=64 input_height=48 "
       "label=" +
           labels("fcn.txt"),
       fcn_tensor, 3},
      // A map large enough for its rows to be read by the worker pool.
      {"fcn_large",
       "kstrans_fcn class_num=3 blob_width=8 blob_height=6 input_width=512 input_height=256 "
       "label=" +
           labels("fcn.txt"),
       fcn_tensor, 3},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoiMetas : public ::testing::TestWithParam<Case> {};

}  // namespace

// Every translator but pose: one ROI per box, image or map, matching the
// specified result field by field.
TEST_P(RoiMetas, MatchTheAttachedResult) {
  const Case& c = GetParam();
  kstest::TranslatorHarness harness(c.launch, kSizedCaps);
  ASSERT_NE(harness.h, nullptr);
  GstPad* src = gst_element_get_static_pad(harness.element(), "src");
  RoiReader* reader = roi_reader_new(src);
  for (int f = 0; f < c.frames; ++f) {
    SCOPED_TRACE(f);
    GstBuffer* out = harness.run(c.tensor(f));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(ks_meta_result_count(out), 1u);
    ASSERT_EQ(roi_reader_frames(reader), static_cast<guint>(f + 1));
    EXPECT_GT(roi_reader_count(reader, f), 0u);
    expect_rois_of(*ks_meta_result(out, 0), reader, f, kWidth, kHeight);
    gst_buffer_unref(out);
  }
  roi_reader_free(reader);
  gst_object_unref(src);
}

INSTANTIATE_TEST_SUITE_P(Translators, RoiMetas, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// With and without limbs, the records split into the same two people.
TEST(RoiPose, OneRoiPerPersonWithKeypointsAndLimbs) {
  for (const bool limbs : {true, false}) {
    SCOPED_TRACE(limbs);
    kstest::TranslatorHarness harness(
        std::string("kstrans_posenet save-body-parts=") + (limbs ? "true" : "false"), kSizedCaps);
    ASSERT_NE(harness.h, nullptr);
    GstPad* src = gst_element_get_static_pad(harness.element(), "src");
    RoiReader* reader = roi_reader_new(src);
    GstBuffer* out = harness.run(ksexamples::pose_two_people_tensor());
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(ks_meta_result_count(out), 1u);
    expect_people_of(*ks_meta_result(out, 0), reader, 0, 2, limbs);
    gst_buffer_unref(out);
    roi_reader_free(reader);
    gst_object_unref(src);
  }
}

namespace {

// A frame with a GstVideoMeta (and, when given, ROI metas already on it)
// pushed with `tensor` into kstrans_ssd; returns the frame that comes out.
GstBuffer* ssd_frame(kstest::TranslatorHarness& harness, const std::vector<float>& tensor,
                     int width, int height, int upstream_rois) {
  GstBuffer* frame = kstest::frame_buffer();
  if (width > 0) {
    gst_buffer_add_video_meta(frame, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGB, width,
                              height);
  }
  for (int i = 0; i < upstream_rois; ++i) {
    GstVideoRegionOfInterestMeta* meta =
        gst_buffer_add_video_region_of_interest_meta(frame, "face", 1, 2, 3, 4);
    meta->id = i;
  }
  GstBufferList* list = kstest::buffer_list({frame, kstest::tensor_buffer(tensor)});
  EXPECT_EQ(gst_pad_push_list(harness.h->srcpad, list), GST_FLOW_OK);
  return gst_harness_try_pull(harness.h);
}

}  // namespace

// Pixels are clamped to the frame, whose size the frame's GstVideoMeta gives
// when the caps do not; the parameters keep the result's own fractions; ROIs
// already on the frame keep their ids and the new ones follow.
TEST(RoiSsd, ClampedPixelsFromTheVideoMetaNumberedAfterUpstreamRois) {
  kstest::TranslatorHarness harness("kstrans_ssd max_count=2 threshold=0.5", "video/x-raw");
  ASSERT_NE(harness.h, nullptr);
  GstPad* src = gst_element_get_static_pad(harness.element(), "src");
  RoiReader* reader = roi_reader_new(src);
  const std::vector<float> tensor = {0, 1, 0.9f, -0.25f, 0.5f, 1.5f,  0.75f,  //
                                     0, 2, 0.8f, 0.5f,   0.0f, 0.25f, 1.0f};
  GstBuffer* out = ssd_frame(harness, tensor, 200, 100, 2);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(ks_meta_result_count(out), 1u);
  ASSERT_EQ(roi_reader_count(reader, 0), 4u);
  const RoiSeen* first = roi_reader_get(reader, 0, 2);
  EXPECT_EQ(first->id, 2);
  EXPECT_STREQ(first->roi_type, "1");  // no label file: the class number
  EXPECT_EQ(std::vector<guint>({first->x, first->y, first->w, first->h}),
            std::vector<guint>({0, 50, 200, 25}));
  EXPECT_EQ(field_double(first->param, "x_min"), -0.25);
  EXPECT_EQ(field_double(first->param, "x_max"), 1.5);
  const RoiSeen* second = roi_reader_get(reader, 0, 3);
  EXPECT_EQ(second->id, 3);
  // Edges in the other order still give a box inside the frame.
  EXPECT_EQ(std::vector<guint>({second->x, second->y, second->w, second->h}),
            std::vector<guint>({50, 0, 50, 100}));
  for (guint i = 0; i < 2; ++i) EXPECT_STREQ(roi_reader_get(reader, 0, i)->roi_type, "face");
  gst_buffer_unref(out);

  // No size anywhere: the ROIs are empty rectangles, the parameters whole.
  out = ssd_frame(harness, tensor, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(roi_reader_count(reader, 1), 2u);
  const RoiSeen* unsized = roi_reader_get(reader, 1, 0);
  EXPECT_EQ(unsized->id, 0);
  EXPECT_EQ(unsized->w + unsized->h, 0u);
  EXPECT_EQ(field_double(unsized->param, "y_max"), 0.75);
  gst_buffer_unref(out);
  roi_reader_free(reader);
  gst_object_unref(src);
}

// A frame whose translation fails gets no ROI, in every element.
TEST(RoiFailures, NoRoiWithoutAResult) {
  const struct {
    const char* launch;
    std::vector<float> tensor;
  } rows[] = {
      {"kstrans_ssd max_count=200", std::vector<float>(7, 0.5f)},  // too short
      {"kstrans_classifier class_num=5", {0.5f}},
      {"kstrans_segment blob_width=16 blob_height=12", {1.0f}},
      {"kstrans_fcn", {1.0f}},
      {"kstrans_yolo", {1.0f}},
      {"kstrans_posenet blob_size=x", std::vector<float>(64, 0.5f)},  // no layout
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.launch);
    kstest::TranslatorHarness harness(row.launch, kSizedCaps);
    ASSERT_NE(harness.h, nullptr);
    GstBuffer* out = harness.run(row.tensor);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ks_meta_result_count(out), 0u);
    EXPECT_EQ(gst_buffer_get_n_meta(out, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE), 0u);
    gst_buffer_unref(out);
  }
}

// Through tee and queue, both branches see every ROI as the translator
// attached it.
TEST(RoiPipeline, SurviveTeeAndQueue) {
  const std::string description =
      "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=320,height=240 ! "
      "kstensorinject location=" KS_EXAMPLES_DIR
      "/ssd.f32 tensor-size=1400 ! kstrans_ssd name=ssd max_count=200 threshold=0.8 label=" +
      labels("ssd.txt") +
      " ! tee name=t ! queue ! fakesink name=a sync=false t. ! queue ! fakesink name=b "
      "sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(pipeline, nullptr);
  // The translator's output first, then each branch's sink.
  RoiReader* readers[3];
  const char* pads[3][2] = {{"ssd", "src"}, {"a", "sink"}, {"b", "sink"}};
  for (int i = 0; i < 3; ++i) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), pads[i][0]);
    GstPad* pad = gst_element_get_static_pad(element, pads[i][1]);
    readers[i] = roi_reader_new(pad);
    gst_object_unref(pad);
    gst_object_unref(element);
  }
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);

  RoiReader* source = readers[0];
  ASSERT_EQ(roi_reader_frames(source), 3u);
  for (guint f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    // The scene of the example tensor: every box above the threshold.
    std::vector<ksexamples::Detection> kept;
    for (const auto& d : ksexamples::ssd_scene(static_cast<int>(f))) {
      if (d.confidence > 0.8f) kept.push_back(d);
    }
    ASSERT_EQ(roi_reader_count(source, f), kept.size());
    for (guint i = 0; i < kept.size(); ++i) {
      const RoiSeen* roi = roi_reader_get(source, f, i);
      EXPECT_EQ(roi->id, static_cast<gint>(i));
      EXPECT_EQ(roi->x, pixel(kept[i].x1, kWidth));
      EXPECT_EQ(roi->y + roi->h, pixel(kept[i].y2, kHeight));
      EXPECT_EQ(field_double(roi->param, "confidence"), kept[i].confidence);
    }
    for (RoiReader* branch : {readers[1], readers[2]}) {
      ASSERT_EQ(roi_reader_count(branch, f), kept.size());
      for (guint i = 0; i < kept.size(); ++i) {
        const RoiSeen* at_source = roi_reader_get(source, f, i);
        const RoiSeen* roi = roi_reader_get(branch, f, i);
        EXPECT_EQ(std::vector<guint>({roi->x, roi->y, roi->w, roi->h}),
                  std::vector<guint>({at_source->x, at_source->y, at_source->w, at_source->h}));
        EXPECT_EQ(roi->id, at_source->id);
        EXPECT_STREQ(roi->roi_type, at_source->roi_type);
        EXPECT_STREQ(roi->param_names, "detection");
        EXPECT_TRUE(gst_structure_is_equal(roi->param, at_source->param));
      }
    }
  }
  for (RoiReader* reader : readers) roi_reader_free(reader);
  gst_object_unref(pipeline);
}

// A result of more ROIs than a frame takes keeps its specified attach and
// gets no ROI, with a warning in the log.
TEST(RoiSsd, TooManyBoxesGiveNoRoi) {
  const int per_image = 32769;  // two images: 65538 boxes
  kstest::TranslatorHarness harness(
      "kstrans_ssd threshold=0.5 batch_num=2 max_count=" + std::to_string(per_image), kSizedCaps);
  ASSERT_NE(harness.h, nullptr);
  std::vector<float> tensor;
  tensor.reserve(static_cast<size_t>(per_image) * 2 * 7);
  for (int i = 0; i < 2 * per_image; ++i) {
    tensor.insert(tensor.end(), {0, 1, 0.9f, 0.1f, 0.1f, 0.2f, 0.2f});
  }
  kstest::LogCapture log("kstrans_ssd", GST_LEVEL_WARNING);
  GstBuffer* out = harness.run(tensor);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(ks_meta_result_count(out), 1u);
  const auto* boxes = ks_meta_result(out, 0)->boxes();
  ASSERT_NE(boxes, nullptr);
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ((*boxes)[0].size() + (*boxes)[1].size(), static_cast<size_t>(2 * per_image));
  EXPECT_EQ(gst_buffer_get_n_meta(out, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE), 0u);
  EXPECT_TRUE(log.has(GST_LEVEL_WARNING,
                      "65538 regions of interest in one frame, more than 65536: the frame gets no "
                      "region-of-interest metas"));
  gst_buffer_unref(out);
}

// A label file may hold any bytes; GStreamer takes only UTF-8 text, so the
// ROI's type and label get the label mended, the specified result keeps it.
TEST(RoiSsd, LabelsThatAreNotUtf8AreMended) {
  kstest::TempFile file(std::string("background\ncaf\xe9\n"));
  kstest::TranslatorHarness harness("kstrans_ssd max_count=1 threshold=0.5 label=" + file.path(),
                                    kSizedCaps);
  ASSERT_NE(harness.h, nullptr);
  GstPad* src = gst_element_get_static_pad(harness.element(), "src");
  RoiReader* reader = roi_reader_new(src);
  GstBuffer* out = harness.run({0, 1, 0.9f, 0.1f, 0.1f, 0.2f, 0.2f});
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(ks_meta_result_count(out), 1u);
  EXPECT_EQ((*ks_meta_result(out, 0)->boxes())[0].at(0).obj_label, "caf\xe9");
  ASSERT_EQ(roi_reader_count(reader, 0), 1u);
  const RoiSeen* roi = roi_reader_get(reader, 0, 0);
  EXPECT_STREQ(roi->roi_type, "caf\xef\xbf\xbd");
  EXPECT_EQ(field_string(roi->param, "label"), "caf\xef\xbf\xbd");
  gst_buffer_unref(out);
  roi_reader_free(reader);
  gst_object_unref(src);
}
