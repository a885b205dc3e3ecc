// kstrans_yolo through real GStreamer: its properties, the per-frame check,
// and frames that decode, fail or are refused without stopping the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "translator_harness.h"
#include "yolo_test_blocks.h"

using kestrom::ai::DetectionBoxResult;
using kstest::YoloBlock;

namespace {

// The default layout: blobs 52, 26, 13, three slots of 85 values each.
std::vector<float> default_tensor(YoloBlock* with_box_in_26 = nullptr) {
  // The blocks are joined in the order of the default blob_size "52,26,13". With 3 slots of 85
  // values that makes 255 * (2704 + 676 + 169) = 904995 floats, the exact size the element asks
  // for. A caller's block replaces the middle one and must therefore be 3 x 85 x 26 x 26 too.
  YoloBlock b52(3, 85, 52, 52, 0.0f), b26(3, 85, 26, 26, 0.0f), b13(3, 85, 13, 13, 0.0f);
  return kstest::concat({&b52, with_box_in_26 ? with_box_in_26 : &b26, &b13});
}

// Blob 26, slot 1 (anchor 4: 62 x 45), row 10, col 12: class 3 at 0.9.
YoloBlock blob26_with_box() {
  // Everything starts at 0, so no other cell can reach the threshold. The box scores 1.0 * 0.9 =
  // 0.9, above the default threshold of 0.8.
  YoloBlock b(3, 85, 26, 26, 0.0f);
  // Cells count row by row: 10 * 26 + 12 = 272.
  const int cell = 10 * 26 + 12;
  b.set_box(1, cell, 0.5f, 0.5f, 0, 0, 1.0f);
  b.score(1, cell, 3) = 0.9f;
  return b;
}

// The base class holds the harness `h` and `run`. Each TEST_F gets a fresh element, but property
// writes within one test last until they are overwritten.
class YoloElement : public kstest::TranslatorTest {
 protected:
  YoloElement() : TranslatorTest("kstrans_yolo") {}
  GObject* element() { return G_OBJECT(h->element); }

  // Pushes one [frame, tensor] list; returns the boxes attached to the frame
  // that came out, and whether any result was attached.
  bool push(const std::vector<float>& tensor, std::vector<DetectionBoxResult>* boxes = nullptr) {
    GstBuffer* out = run(tensor);
    // A refused or failed frame still comes out, with a count of 0, so false means "no result" and
    // not "no frame".
    bool attached = ks_meta_result_count(out) == 1;
    if (attached && boxes) {
      const kestrom::ai::Result* r = ks_meta_result(out, 0);
      // EXPECT rather than ASSERT, because ASSERT may only be used in functions that return void.
      EXPECT_EQ(r->boxes()->size(), 1u);
      *boxes = r->boxes()->front();
    }
    // The result is reached through the buffer, so the boxes are copied out before this reference
    // is dropped.
    gst_buffer_unref(out);
    return attached;
  }
};

}  // namespace

TEST(YoloProperties, AsSpecified) {
  struct Row {
    const char* name;
    GType type;
    const char* nick;
    const char* blurb;
    // Double holds the bounds of both int and float properties. String and boolean rows leave
    // these at 0, and the loop below does not read them.
    double min, max, def;
    const char* def_text;
  };
  const Row rows[] = {
      {"batch_num", G_TYPE_INT, "Batch number", "Deep learning model batch number", 1, 256, 1,
       nullptr},
      {"class_num", G_TYPE_INT, "Classs number", "Deep learning model class number", 1, 65535, 80,
       nullptr},
      {"blob_size", G_TYPE_STRING, "Blob size",
       "Inference output blob's output width and height, can using comma to define multiple "
       "output blob's size. for example: '52,26,13' is three output blob's size. You can also "
       "define blob's size by WxH, for example: '26x42,52x68,13x19'",
       0, 0, 0, "52,26,13"},
      {"mask", G_TYPE_STRING, "Mask", "Yolo mask", 0, 0, 0, "(0,1,2),(3,4,5),(6,7,8)"},
      {"anchor", G_TYPE_STRING, "Anchor", "Yolo anchor", 0, 0, 0,
       "(10,13),(16,30),(33,23),(30,61),(62,45),(59,119),(116,90),(156,198),(373,326)"},
      {"input_width", G_TYPE_INT, "Input width", "Input width of image", 1, 65535, 416, nullptr},
      {"input_height", G_TYPE_INT, "Input height", "Input height of image", 1, 65535, 416, nullptr},
      {"threshold", G_TYPE_FLOAT, "Threshold", "Threshold of inference result", 0, 1, 0.8, nullptr},
      {"label", G_TYPE_STRING, "Label", "Label of deeep learning model", 0, 0, 0, ""},
      {"use-sigmoid", G_TYPE_BOOLEAN, "Use Sigmoid",
       "Whether to use sigmoid function in inference result", 0, 0, 0, nullptr},
  };
  GstElement* e = gst_element_factory_make("kstrans_yolo", nullptr);
  ASSERT_NE(e, nullptr);
  GObjectClass* klass = G_OBJECT_GET_CLASS(e);
  // GObject reserves property id 0, so the first id is 1. The rows must stay in the order of the
  // ids: batch_num is 1 and use-sigmoid is 10.
  guint id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GParamSpec* p = g_object_class_find_property(klass, row.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->param_id, ++id);
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(p), row.type);
    EXPECT_STREQ(g_param_spec_get_nick(p), row.nick);
    EXPECT_STREQ(g_param_spec_get_blurb(p), row.blurb);
    // Masked before comparing, so that both the read and the write bit are required while other
    // flags are ignored.
    EXPECT_EQ(p->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);
    if (row.type == G_TYPE_INT) {
      EXPECT_EQ(G_PARAM_SPEC_INT(p)->minimum, row.min);
      EXPECT_EQ(G_PARAM_SPEC_INT(p)->maximum, row.max);
      EXPECT_EQ(G_PARAM_SPEC_INT(p)->default_value, row.def);
    } else if (row.type == G_TYPE_FLOAT) {
      EXPECT_EQ(G_PARAM_SPEC_FLOAT(p)->minimum, row.min);
      EXPECT_EQ(G_PARAM_SPEC_FLOAT(p)->maximum, row.max);
      // 0.8 has no exact binary form, so the float default differs from the double in the row. The
      // bounds 0 and 1 are exact and can be compared with EXPECT_EQ.
      EXPECT_FLOAT_EQ(G_PARAM_SPEC_FLOAT(p)->default_value, row.def);
    } else if (row.type == G_TYPE_BOOLEAN) {
      EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(p)->default_value);
    } else {
      EXPECT_STREQ(G_PARAM_SPEC_STRING(p)->default_value, row.def_text);
    }
  }
  // Texts read back as written; "label" is unset until written.
  gchar* text = nullptr;
  // g_object_get hands out a copy of a string that the caller must free. A null result needs no
  // g_free.
  g_object_get(e, "label", &text, nullptr);
  EXPECT_EQ(text, nullptr);
  g_object_get(e, "mask", &text, nullptr);
  EXPECT_STREQ(text, "(0,1,2),(3,4,5),(6,7,8)");
  g_free(text);
  // The first nullptr is the value written to "anchor"; the second ends the argument list.
  g_object_set(e, "blob_size", "26x42, 13", "anchor", nullptr, nullptr);
  g_object_get(e, "blob_size", &text, nullptr);
  EXPECT_STREQ(text, "26x42, 13");
  g_free(text);
  g_object_get(e, "anchor", &text, nullptr);
  EXPECT_EQ(text, nullptr);
  gst_object_unref(e);
}

TEST_F(YoloElement, DefaultsDecodeAThreeBlobTensorWithoutMessages) {
  kstest::LogCapture log("kstrans_yolo", GST_LEVEL_WARNING);
  YoloBlock b26 = blob26_with_box();
  std::vector<DetectionBoxResult> boxes;
  ASSERT_TRUE(push(default_tensor(&b26), &boxes));
  ASSERT_EQ(boxes.size(), 1u);
  const DetectionBoxResult& box = boxes[0];
  EXPECT_EQ(box.obj_label, "3");
  EXPECT_FLOAT_EQ(box.prob, 0.9f);
  // The id is a float offset counted from the start of blob 26, not of the whole tensor: slot 1
  // starts at 57460, its channel 4 at 57460 + 2704, and cell 272 gives 60436. The class does not
  // enter into it.
  EXPECT_EQ(box.obj_id, 1 * 676 * 85 + 4 * 676 + 10 * 26 + 12);
  // The centre is cell plus 0.5 over the grid, and size values of 0 leave the anchor at 62 x 45 of
  // the 416 input pixels. So x1 is 400/832 - 62/832 = 0.40625.
  const float x = 12.5f / 26, y = 10.5f / 26, w = 62.0f / 416, hh = 45.0f / 416;
  EXPECT_FLOAT_EQ(box.x1, x - w / 2);
  EXPECT_FLOAT_EQ(box.y1, y - hh / 2);
  EXPECT_FLOAT_EQ(box.x2, x + w / 2);
  EXPECT_FLOAT_EQ(box.y2, y + hh / 2);
  EXPECT_EQ(log.count_at_least(GST_LEVEL_WARNING), 0u);

  // Nothing above the threshold: still a result, with an empty list.
  ASSERT_TRUE(push(default_tensor(), &boxes));
  // `boxes` still held the box of the first push, so an empty list here shows that it was
  // replaced.
  EXPECT_TRUE(boxes.empty());
}

// Layouts that do not fit are refused on every frame, with the first misfit
// named; the frame goes on without a result.
TEST_F(YoloElement, MisfittingLayoutsAreRefusedPerFrame) {
  struct Row {
    const char* name;
    const char* blob_size;
    const char* mask;
    const char* anchor;
    const char* at_set;  // error when the property is written, or nullptr
    const char* per_frame;
  };
  const char* kBlobs = "52,26,13";
  const char* kMask = "(0,1,2),(3,4,5),(6,7,8)";
  const char* kAnchors =
      "(10,13),(16,30),(33,23),(30,61),(62,45),(59,119),(116,90),(156,198),(373,326)";
  // 99999999999 does not fit a 32-bit int and leaves no blob at all. Index 9 is the first one past
  // nine anchors, whose indices run from 0 to 8.
  const Row rows[] = {
      {"blob size too large", "99999999999", kMask, kAnchors, "Analyze yolo blob size failed",
       "Mask size (3) is not equal to blob size (0)"},
      {"mask with blanks", kBlobs, "(0,1,2) (3,4,5),(6, 7,8)", kAnchors, nullptr,
       "Mask size (2) is not equal to blob size (3)"},
      {"index past the anchors", "13", "(0,1,9)", kAnchors, nullptr,
       "Mask's anchor index (9) is over number of anchors (9)"},
      {"no anchors", kBlobs, kMask, "none", nullptr,
       "Mask's anchor index (0) is over number of anchors (0)"},
      {"shorter later mask", "26,13", "(0,1,2),(3,4)", kAnchors, nullptr,
       "Mask 1 has 2 anchor indices, the first mask has 3: every blob needs the same number of "
       "anchors"},
      {"longer later mask", "26,13", "(0,1),(2,3,4)", kAnchors, nullptr,
       "Mask 1 has 3 anchor indices, the first mask has 2: every blob needs the same number of "
       "anchors"},
  };
  // All rows run on the same element, so each one writes all three properties and inherits nothing
  // from the row before.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kstest::LogCapture log("kstrans_yolo", GST_LEVEL_ERROR);
    g_object_set(element(), "blob_size", row.blob_size, "mask", row.mask, "anchor", row.anchor,
                 nullptr);
    if (row.at_set) {
      EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.at_set));
    }
    // The default tensor is at least as long as any of these layouts needs, so the refusal comes
    // from the layout and not from a short tensor.
    for (int frame = 0; frame < 2; ++frame) EXPECT_FALSE(push(default_tensor()));
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.per_frame));
    // One error for each of the two frames, plus one at the write if the text itself is refused.
    // The exact count also shows that a refused frame logs no second message.
    EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), row.at_set ? 3u : 2u);
  }
  // Fitting properties again: frames decode again.
  g_object_set(element(), "blob_size", kBlobs, "mask", kMask, "anchor", kAnchors, nullptr);
  EXPECT_TRUE(push(default_tensor()));
}

// A single blob needs a single mask, or the layout check would refuse the frame before the decoder
// sees it.
TEST_F(YoloElement, NonSquareBlobFailsTheFrameNotTheStream) {
  g_object_set(element(), "blob_size", "26x42", "mask", "(3,4,5)", nullptr);
  {
    kstest::LogCapture log("kstrans_yolo", GST_LEVEL_ERROR);
    // "26x42" is width by height, while the block takes rows first. Its 3 * 85 * 42 * 26 floats
    // match the shape, so the frame passes the size check and fails in the decoder.
    YoloBlock block(3, 85, 42, 26, 0.0f);
    EXPECT_FALSE(push(block.data));
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR,
                        "Invalid size of output  It should be in NCHW layout and H should be "
                        "equal to W. Current H = 42, current W = 26"));
    // The decoder's reason comes with the element's own line; a frame refused by the earlier
    // checks lacks the latter.
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Translate yolo failed"));
  }
  // The mask stays (3,4,5), so slot 1 still means anchor 4 and the prepared box fits.
  g_object_set(element(), "blob_size", "26", nullptr);
  std::vector<DetectionBoxResult> boxes;
  YoloBlock b26 = blob26_with_box();
  ASSERT_TRUE(push(b26.data, &boxes));
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(YoloElement, ShortTensorIsRefusedNamingBothSizes) {
  kstest::LogCapture log("kstrans_yolo", GST_LEVEL_ERROR);
  std::vector<float> tensor = default_tensor();
  // One float short tests the exact limit of the size check.
  tensor.pop_back();
  EXPECT_FALSE(push(tensor));
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Tensor holds 904994 floats, the shape needs 904995"));
  EXPECT_FALSE(push({}));
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Tensor holds 0 floats, the shape needs 904995"));
  // The capture spans both pushes: a short tensor is refused before decoding starts.
  EXPECT_FALSE(log.has(GST_LEVEL_ERROR, "Translate yolo failed"));
}

TEST_F(YoloElement, SigmoidAndLabelsReachTheBoxes) {
  kstest::TempFile labels("person\nbicycle\ncar\n");
  // The variadic call promotes 0.5f to double, which is how GObject collects a float property.
  g_object_set(element(), "blob_size", "13", "mask", "(6,7,8)", "use-sigmoid", TRUE, "threshold",
               0.5f, "label", labels.path().c_str(), nullptr);
  // Sigmoid turns -10 into about 0.00005 and 5 into about 0.993, so just the one cell passes 0.5,
  // at about 0.987. Class 2 is the third label, "car".
  YoloBlock block(3, 85, 13, 13, -10.0f);
  block.set_box(0, 84, 0, 0, 0, 0, 5.0f);
  block.score(0, 84, 2) = 5.0f;
  std::vector<DetectionBoxResult> boxes;
  ASSERT_TRUE(push(block.data, &boxes));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].obj_label, "car");

  // A label file that cannot be read keeps the labels loaded before.
  kstest::LogCapture log("kstrans_yolo", GST_LEVEL_ERROR);
  g_object_set(element(), "label", "/nonexistent/labels.txt", nullptr);
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Can not find labels file /nonexistent/labels.txt"));
  ASSERT_TRUE(push(block.data, &boxes));
  // at() throws on an empty list, where operator[] would be undefined.
  EXPECT_EQ(boxes.at(0).obj_label, "car");
}

// As from gst-launch-1.0: the inference stand-in pairs each frame with a
// tensor file; every frame comes out with its box.
TEST(YoloPipeline, DecodesBehindTheInferenceStandIn) {
  YoloBlock b26 = blob26_with_box();
  const std::vector<float> tensor = default_tensor(&b26);
  // The floats are written as raw bytes in the machine's own order. Passing the length keeps the
  // zero bytes, which would otherwise end the string.
  kstest::TempFile file(
      std::string(reinterpret_cast<const char*>(tensor.data()), tensor.size() * sizeof(float)),
      ".f32");
  // num-buffers makes the source send end-of-stream after three frames. fakesink emits "handoff"
  // only with signal-handoffs switched on.
  const std::string description =
      "videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! "
      "kstensorinject location=" +
      file.path() + " ! kstrans_yolo ! fakesink name=out signal-handoffs=true";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  // The counters are atomic because the handoff runs on a streaming thread while the test reads
  // them from its own.
  struct Seen {
    std::atomic<int> frames{0};
    std::atomic<int> with_box{0};
  } seen;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. It can
  // capture nothing, so the counters arrive through `data`.
  auto on_handoff = +[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* s = static_cast<Seen*>(data);
    ++s->frames;
    const kestrom::ai::Result* r = ks_meta_result(buffer, 0);
    if (r && r->boxes() && r->boxes()->size() == 1 && r->boxes()->front().size() == 1 &&
        r->boxes()->front()[0].obj_label == "3") {
      ++s->with_box;
    }
  };
  // Connected before the pipeline plays, or the first frames could pass uncounted.
  g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &seen);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waiting for errors too ends the test at once if an element fails; after 60 seconds without
  // either message the result is null.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
  gst_message_unref(message);
  // Going to NULL stops the streaming threads, so the counts are final when read, and an element
  // must be in this state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  EXPECT_EQ(seen.frames, 3);
  EXPECT_EQ(seen.with_box, 3);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// A frame whose merging walk would hold the stream for minutes: told once,
// naming the candidates kept; the next frame gives the same boxes.
TEST(YoloWorkBound, OverlappingFloodIsToldOnceAndCutAlike) {
  kstest::TranslatorHarness t(
      "kstrans_yolo class_num=9 blob_size=100 mask=(0,1,2) input_width=1 input_height=1 "
      "threshold=0");
  ASSERT_NE(t.h, nullptr);
  g_object_set(t.element(), "anchor", "(1,1),(2,1),(1,2)", nullptr);
  const YoloBlock block = kstest::concentric_block(100);
  std::vector<std::vector<DetectionBoxResult>> frames;
  for (int frame = 0; frame < 2; ++frame) {
    GstBuffer* out = t.run(block.data);
    ASSERT_EQ(ks_meta_result_count(out), 1u);
    frames.push_back(ks_meta_result(out, 0)->boxes()->front());
    gst_buffer_unref(out);
  }
  const std::vector<std::string> told = t.warnings();
  ASSERT_EQ(told.size(), 1u);
  const std::string head =
      "270000 candidates in one frame overlap too much to suppress them all: only the ";
  const std::string tail = " of highest prob are suppressed";
  ASSERT_GT(told[0].size(), head.size() + tail.size());
  EXPECT_EQ(told[0].substr(0, head.size()), head);
  EXPECT_EQ(told[0].substr(told[0].size() - tail.size()), tail);
  const std::string count = told[0].substr(head.size(), told[0].size() - head.size() - tail.size());
  EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_LT(std::stoul(count), 270000u);
  EXPECT_FALSE(frames[0].empty());
  ASSERT_EQ(frames[1].size(), frames[0].size());
  for (size_t k = 0; k < frames[0].size(); ++k) {
    EXPECT_EQ(frames[1][k].x1, frames[0][k].x1);
    EXPECT_EQ(frames[1][k].y2, frames[0][k].y2);
    EXPECT_EQ(frames[1][k].obj_id, frames[0][k].obj_id);
  }
}
