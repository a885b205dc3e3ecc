// kstrans_posenet through real GStreamer: its properties, people decoded
// from synthetic network output, and the frame going on when decoding fails.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "pose_fixture.h"
#include "translator_harness.h"

using kestrom::ai::DetectionBoxResult;

namespace {

// What gst_print wrote while alive.
class PrintCapture {
 public:
  // The print handler is a plain function pointer without user data, so the lambda cannot capture
  // the object and writes to static text instead. That text is shared by all instances, hence the
  // clearing here; two captures alive at once would mix their output.
  PrintCapture() {
    text().clear();
    old_ = g_set_print_handler([](const gchar* s) { text() += s; });
  }
  ~PrintCapture() { g_set_print_handler(old_); }
  static std::string& text() {
    static std::string captured;
    return captured;
  }

 private:
  GPrintFunc old_;
};

// Pushes tensors through one element that lives for the whole test, so properties set between two
// calls of decode act on the same instance.
class Pose : public kstest::TranslatorTest {
 protected:
  Pose()
      : TranslatorTest("kstrans_posenet",
                       "video/x-raw, format=(string)RGB, width=(int)4, height=(int)2") {}

  // Pushes one [frame, tensor] list and returns the records attached to the
  // frame, or nothing when no result was attached.
  std::vector<DetectionBoxResult> decode(const std::vector<float>& tensor, bool* attached) {
    GstBuffer* out = run(tensor);
    std::vector<DetectionBoxResult> records;
    *attached = ks_meta_result_count(out) == 1;
    if (*attached) {
      const kestrom::ai::DetectionBoxes* boxes = ks_meta_result(out, 0)->boxes();
      EXPECT_NE(boxes, nullptr);
      // front() is only reached with exactly one image in the list; another count is reported by
      // the expectation below and gives no records.
      if (boxes != nullptr && boxes->size() == 1) records = boxes->front();
      EXPECT_EQ(boxes ? boxes->size() : 0u, 1u);
    }
    // The records were copied out above, since the metadata they came from belongs to this buffer
    // and may go with it.
    gst_buffer_unref(out);
    return records;
  }
};

}  // namespace

TEST(PoseProperties, AsSpecified) {
  GstElement* element = gst_element_factory_make("kstrans_posenet", nullptr);
  ASSERT_NE(element, nullptr);
  GObjectClass* klass = G_OBJECT_GET_CLASS(element);
  struct Row {
    const char* name;
    const char* nick;
    const char* blurb;
    GType type;
  };
  // GObject keeps "batch_num" and "blob_size" as "batch-num" and
  // "blob-size"; both spellings find them.
  const Row rows[] = {
      {"batch_num", "Batch number", "Deep learning model batch number", G_TYPE_INT},
      {"blob_size", "Blob size", "Inference output blob's output width and height", G_TYPE_STRING},
      {"threshold", "Threshold", "Threshold of inference result", G_TYPE_FLOAT},
      {"save-body-parts", "save-body-parts",
       "Whether to save body parts (link between joints ) to metadata and draw it", G_TYPE_BOOLEAN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GParamSpec* pspec = g_object_class_find_property(klass, row.name);
    ASSERT_NE(pspec, nullptr);
    EXPECT_STREQ(g_param_spec_get_nick(pspec), row.nick);
    EXPECT_STREQ(g_param_spec_get_blurb(pspec), row.blurb);
    EXPECT_EQ(pspec->value_type, row.type);
    // Only these flags are compared: the property must be readable and writable, and must not be a
    // construct property or deprecated. Other flags, such as those for static strings, may differ.
    EXPECT_EQ(pspec->flags & (G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_CONSTRUCT_ONLY |
                              G_PARAM_DEPRECATED),
              G_PARAM_READWRITE);
  }
  GParamSpecInt* batch = G_PARAM_SPEC_INT(g_object_class_find_property(klass, "batch_num"));
  EXPECT_EQ(batch->minimum, 1);
  EXPECT_EQ(batch->maximum, 256);
  EXPECT_EQ(batch->default_value, 1);
  EXPECT_STREQ(G_PARAM_SPEC_STRING(g_object_class_find_property(klass, "blob_size"))->default_value,
               "18,42");
  GParamSpecFloat* threshold = G_PARAM_SPEC_FLOAT(g_object_class_find_property(klass, "threshold"));
  EXPECT_EQ(threshold->minimum, 0.0f);
  EXPECT_EQ(threshold->maximum, 1.0f);
  EXPECT_EQ(threshold->default_value, 0.2f);
  EXPECT_FALSE(
      G_PARAM_SPEC_BOOLEAN(g_object_class_find_property(klass, "save-body-parts"))->default_value);

  // The instance starts at the defaults.
  gint batch_num = 0;
  // The variables start at values other than the expected defaults, so a property that returned
  // nothing would be noticed.
  gchar* blob_size = nullptr;
  gfloat threshold_value = 0;
  gboolean save = TRUE;
  g_object_get(element, "batch_num", &batch_num, "blob_size", &blob_size, "threshold",
               &threshold_value, "save-body-parts", &save, nullptr);
  EXPECT_EQ(batch_num, 1);
  EXPECT_STREQ(blob_size, "18,42");
  EXPECT_EQ(threshold_value, 0.2f);
  EXPECT_FALSE(save);
  // g_object_get hands out a copy of a string property, which the caller frees.
  g_free(blob_size);
  gst_object_unref(element);
}

TEST(PoseProperties, ThresholdRangeAndBlobSizeReadBack) {
  GstElement* element = gst_element_factory_make("kstrans_posenet", nullptr);
  GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "threshold");
  for (float v : {0.0f, 1.0f, -0.01f, 1.01f}) {
    SCOPED_TRACE(v);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_FLOAT);
    g_value_set_float(&value, v);
    const bool in_range = v >= 0.0f && v <= 1.0f;
    // The validation returns TRUE when it had to alter the value, as it does when clamping 1.01 to
    // 1.0. It alters the value in place, so only values in range go on to be set and read back.
    EXPECT_EQ(g_param_value_validate(pspec, &value), !in_range) << "validation changes it";
    if (in_range) {
      g_object_set_property(G_OBJECT(element), "threshold", &value);
      gfloat got = -1;
      g_object_get(element, "threshold", &got, nullptr);
      EXPECT_EQ(got, v);
    }
    g_value_unset(&value);
  }
  // The text must come back unparsed, blanks included. EXPECT_STREQ tells an empty string from
  // null, so the last two cases are distinct.
  for (const char* text : {"18 42", " 18x46 , 42x46 ", "", static_cast<const char*>(nullptr)}) {
    g_object_set(element, "blob_size", text, nullptr);
    gchar* got = nullptr;
    g_object_get(element, "blob_size", &got, nullptr);
    EXPECT_STREQ(got, text) << "read back exactly as set";
    g_free(got);
  }
  gst_object_unref(element);
}

// A person gives 18 keypoint records, followed by 17 limb records when limbs are asked for. Two
// people thus make 2 x 18 = 36 or 2 x 35 = 70 records, with each person's records kept together.
TEST_F(Pose, DecodesTwoPeopleAndTheirLimbsOnRequest) {
  const std::vector<float> tensor = kstest::pose_tensor(kstest::two_people());
  for (bool limbs : {false, true}) {
    SCOPED_TRACE(limbs ? "with limbs" : "keypoints only");
    g_object_set(h->element, "save-body-parts", limbs, nullptr);
    bool attached = false;
    std::vector<DetectionBoxResult> records = decode(tensor, &attached);
    ASSERT_TRUE(attached);
    ASSERT_EQ(records.size(), limbs ? 70u : 36u);
    const size_t per_person = limbs ? 35 : 18;
    for (size_t person = 0; person < 2; ++person) {
      const std::vector<kstest::Pixel> expected = kstest::two_people()[person];
      for (int part = 0; part < 18; ++part) {
        // With limbs, part 3 of the second person is record 1 x 35 + 3 = 38; without them it is 18
        // + 3 = 21.
        const DetectionBoxResult& r = records[person * per_person + part];
        EXPECT_EQ(r.obj_id, part);
        EXPECT_EQ(r.class_label, kstest::pose_keypoint_names[part]);
        // Coordinates are fractions of the 56 cells across the map, taken at the cell's centre:
        // column 28 gives 28.5 / 56, about 0.509.
        EXPECT_NEAR(r.x1, (expected[part].col + 0.5f) / 56.0f, 1e-5);
      }
      if (limbs) {
        EXPECT_EQ(records[person * per_person + 18].obj_id, 18);
        EXPECT_EQ(records[person * per_person + 34].obj_id, 34);
        EXPECT_EQ(records[person * per_person + 34].class_label, "pose");
      }
    }
  }
}

TEST_F(Pose, ThresholdChangeAppliesToTheNextList) {
  // The tensor made with 0.5 decodes at the default threshold of 0.2 and gives no records at 0.6.
  // The same element gets both pushes, so the new threshold has to take effect without a restart.
  const std::vector<float> tensor = kstest::pose_tensor(kstest::two_people(), 0.5f);
  bool attached = false;
  EXPECT_EQ(decode(tensor, &attached).size(), 36u);
  g_object_set(h->element, "threshold", 0.6f, nullptr);
  std::vector<DetectionBoxResult> records = decode(tensor, &attached);
  EXPECT_TRUE(attached) << "an image without peaks still gets its empty list";
  EXPECT_TRUE(records.empty());
}

TEST_F(Pose, EquivalentBlobSizesDecodeAlike) {
  const std::vector<float> tensor = kstest::pose_tensor(kstest::two_people());
  // Only the first number of the first two entries may matter here: the second numbers range over
  // 1, 18, 42 and 56, and the last text adds a third entry, 7, that must be ignored.
  for (const char* text : {"18,42", "18x1,42x1", "18 42", "18x56,42x56,7"}) {
    SCOPED_TRACE(text);
    g_object_set(h->element, "blob_size", text, nullptr);
    bool attached = false;
    EXPECT_EQ(decode(tensor, &attached).size(), 36u);
  }
}

// Each failure prints the element's text, logs why, and lets the frame go on
// without pose metadata.
TEST_F(Pose, FailuresPrintAndTheFrameGoesOn) {
  struct Row {
    const char* name;
    const char* blob_size;
    size_t floats;
    const char* logged;  // start of the error line
  };
  // A full tensor has 60 x 56 x 56 = 188160 floats, so one short is 188159. The row with a number
  // out of range reports 0 entries, not 1, because such a number discards the whole list.
  const Row rows[] = {
      {"no digits", "none", kstest::kPoseFloats, "blob_size gives 0 entries"},
      {"one entry", "18", kstest::kPoseFloats, "blob_size gives 1 entries"},
      {"17 keypoint maps", "17,42", kstest::kPoseFloats,
       "blob_size gives 2 entries, the first with 17"},
      {"number out of range", "18,99999999999", kstest::kPoseFloats, "blob_size gives 0 entries"},
      {"tensor one float short", "18,42", kstest::kPoseFloats - 1, "Tensor holds 188159 floats"},
      {"empty tensor", "18,42", 0, "Tensor holds 0 floats"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_object_set(h->element, "blob_size", row.blob_size, nullptr);
    kstest::LogCapture log("kstrans_posenet", GST_LEVEL_ERROR);
    // Created anew for each row, which clears the text, so the exact comparison below sees the
    // output of this row alone.
    PrintCapture printed;
    // Starts as true so that the expectation depends on decode having written false.
    bool attached = true;
    decode(std::vector<float>(row.floats, 0.5f), &attached);
    EXPECT_FALSE(attached);
    EXPECT_EQ(PrintCapture::text(), "/nTranslate pose failed");
    bool found = false;
    for (const auto& line : log.lines()) {
      // rfind with position 0 matches only at the start of the line, so the rest of the message is
      // left open.
      if (line.text.rfind(row.logged, 0) == 0) found = true;
    }
    EXPECT_TRUE(found);
  }
}

// A tensor has to arrive in a list with its frame. A buffer pushed alone gives a flow error and
// nothing comes out, unlike the decoding failures above, where the frame still passes.
TEST_F(Pose, PlainBufferIsRefused) {
  EXPECT_EQ(gst_pad_push(h->srcpad, kstest::frame_buffer()), GST_FLOW_ERROR);
  EXPECT_EQ(gst_harness_buffers_received(h), 0u);
}

// Record counts per frame, taken on the streaming thread: GStreamer's own
// hand-over of samples is invisible to the thread sanitizer.
struct SinkRecords {
  std::mutex mutex;
  std::vector<size_t> per_frame;  // records of the single result, or SIZE_MAX

  // Static because the sink calls it through a C function pointer; the object arrives as user_data
  // and must outlive the streaming.
  static GstFlowReturn on_sample(GstAppSink* sink, gpointer user_data) {
    auto* self = static_cast<SinkRecords*>(user_data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    GstBuffer* out = gst_sample_get_buffer(sample);
    // SIZE_MAX marks a frame without a single box result, which keeps it apart from a result with
    // 0 records.
    size_t records = SIZE_MAX;
    if (ks_meta_result_count(out) == 1 && ks_meta_result(out, 0)->boxes() != nullptr) {
      records = ks_meta_result(out, 0)->boxes()->front().size();
    }
    // The buffer is borrowed from the sample, so the count is taken before the sample is released.
    gst_sample_unref(sample);
    std::lock_guard<std::mutex> hold(self->mutex);
    self->per_frame.push_back(records);
    return GST_FLOW_OK;
  }
};

// The element where a launch line puts it, behind the inference stand-in,
// with its properties in launch syntax.
TEST(PosePipeline, LaunchLineDecodesPeople) {
  const std::vector<float> tensor = kstest::pose_tensor(kstest::two_people());
  // The floats are written as raw bytes in host order. The size is passed along because the data
  // contains zero bytes.
  kstest::TempFile file(
      std::string(reinterpret_cast<const char*>(tensor.data()), tensor.size() * sizeof(float)),
      ".f32");
  // Two source buffers end the stream by themselves, which brings the end-of-stream message
  // awaited below. With sync=false the sink does not wait for the clock.
  const std::string description =
      "videotestsrc num-buffers=2 ! video/x-raw,width=56,height=56 ! kstensorinject location=" +
      file.path() +
      " ! kstrans_posenet blob_size=18x56,42x56 threshold=0.3 save-body-parts=true ! "
      "appsink name=sink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  SinkRecords records;
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = SinkRecords::on_sample;
  // Installed before the pipeline starts, so that the first frame is counted too.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &records, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits at most 30 seconds and returns null on a time-out, so a stalled pipeline fails the test
  // and does not hang it. An error message also ends the wait and fails the check for end of
  // stream.
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  // Going to NULL stops the streaming threads, so the callback can no longer run when the counts
  // are read and when records goes out of scope.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  {
    std::lock_guard<std::mutex> hold(records.mutex);
    EXPECT_EQ(records.per_frame, (std::vector<size_t>{70, 70})) << "two people with limbs a frame";
  }
  // gst_bin_get_by_name returned a reference of its own, which is released separately from the
  // pipeline's.
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}
