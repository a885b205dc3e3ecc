// What the translators tell a user on the bus: each problem once as an
// element warning, again only after a property or the stream changed, and a
// refused plain buffer as an error naming the translator. The log lines stay
// as they are (their own tests); these read the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "trans_map.h"
#include "translator_harness.h"

using Texts = std::vector<std::string>;

namespace {

// Pushes `frames` lists of `floats` floats; every frame still comes out.
void push_frames(kstest::TranslatorHarness& t, size_t floats, int frames) {
  for (int i = 0; i < frames; ++i) gst_buffer_unref(t.run(std::vector<float>(floats, 0.5f)));
}

// A tensor shorter than the shape, for every element: told once over many
// frames, again after a property write and again after a new stream.
TEST(Warnings, ShortTensorIsToldOncePerPropertyOrStreamChange) {
  struct Row {
    const char* launch;
    const char* property;  // rewritten with its own value
    size_t floats;
    const char* told;
  };
  const Row rows[] = {
      {"kstrans_classifier batch_num=2 class_num=3", "class_num", 5,
       "Tensor holds 5 floats, the shape needs 6"},
      {"kstrans_ssd max_count=3", "max_count", 20, "Tensor holds 20 floats, the shape needs 21"},
      {"kstrans_segment class_num=3 blob_width=2 blob_height=2", "blob_width", 11,
       "Tensor holds 11 floats, the shape needs 12"},
      {"kstrans_fcn", "class_num", 0, "Tensor holds 0 floats, the shape needs 5460"},
      {"kstrans_yolo", "class_num", 0, "Tensor holds 0 floats, the shape needs 904995"},
      {"kstrans_posenet", "batch_num", 0, "Tensor holds 0 floats, the shape needs 188160"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.launch);
    kstest::TranslatorHarness t(row.launch);
    ASSERT_NE(t.h, nullptr);
    // Each element logs in the category named like its factory.
    kstest::LogCapture log(GST_OBJECT_NAME(gst_element_get_factory(t.element())), GST_LEVEL_ERROR);
    push_frames(t, row.floats, 3);
    EXPECT_EQ(t.warnings(), Texts{row.told});
    size_t logged = 0;
    for (const auto& line : log.lines()) logged += line.text == row.told;
    EXPECT_EQ(logged, 3u) << "the log line stays one per frame";

    gint value = 0;
    g_object_get(t.element(), row.property, &value, nullptr);
    g_object_set(t.element(), row.property, value, nullptr);
    push_frames(t, row.floats, 2);
    EXPECT_EQ(t.warnings(), Texts{row.told}) << "again after a property write";

    EXPECT_TRUE(gst_harness_push_event(t.h, gst_event_new_stream_start("another")));
    gst_harness_set_src_caps_str(t.h, "video/x-raw");
    push_frames(t, row.floats, 2);
    EXPECT_EQ(t.warnings(), Texts{row.told}) << "again in a new stream";
  }
}

// A label file that cannot be read is told when it is set; set before the
// element has a bus (as gst-launch-1.0 does), it is told with the first list.
TEST(Warnings, UnreadableLabelFileIsToldWhenSetAndAgainWhenSetAgain) {
  const std::string told = "Can not find labels file /nonexistent/labels.txt";
  kstest::TranslatorHarness t("kstrans_classifier class_num=2");
  ASSERT_NE(t.h, nullptr);
  g_object_set(t.element(), "label", "/nonexistent/labels.txt", nullptr);
  EXPECT_EQ(t.warnings(), Texts{told});
  push_frames(t, 2, 3);
  EXPECT_EQ(t.warnings(), Texts{});
  g_object_set(t.element(), "label", "/nonexistent/labels.txt", nullptr);
  EXPECT_EQ(t.warnings(), Texts{told});

  kstest::TranslatorHarness early("kstrans_yolo label=/nonexistent/labels.txt");
  ASSERT_NE(early.h, nullptr);
  EXPECT_EQ(early.warnings(), Texts{});
  EXPECT_EQ(gst_pad_push_list(early.h->srcpad, kstest::buffer_list({kstest::frame_buffer()})),
            GST_FLOW_OK);
  gst_buffer_unref(gst_harness_pull(early.h));
  EXPECT_EQ(early.warnings(), Texts{told});
}

// The element logs the specified message and the reason, and tells both on
// the bus; a file that does not open has no reason to add.
TEST(Warnings, RefusedLabelFileIsToldWithItsReason) {
  kstest::TempFile good("cat\ndog\n");
  kstest::TempFile overlong(std::string(4097, 'x'));
  kstest::TranslatorHarness t("kstrans_classifier class_num=2");
  ASSERT_NE(t.h, nullptr);
  g_object_set(t.element(), "label", good.path().c_str(), nullptr);
  {
    kstest::LogCapture log("kstrans_classifier", GST_LEVEL_ERROR);
    g_object_set(t.element(), "label", overlong.path().c_str(), nullptr);
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Can not find labels file " + overlong.path()));
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Label file " + overlong.path() +
                                             " is no label file: line 1 is longer than 4096 "
                                             "bytes"));
  }
  EXPECT_EQ(t.warnings(), Texts{"Can not find labels file " + overlong.path() +
                                ": line 1 is longer than 4096 bytes"});
  // The labels loaded before still name the classes.
  std::vector<float> scores = {0.1f, 0.9f};
  GstBuffer* frame = t.run(scores);
  const kestrom::ai::Result* result = ks_meta_result(frame, 0);
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result->classifications(), nullptr);
  EXPECT_EQ(result->classifications()->front().label, "dog");
  gst_buffer_unref(frame);
}

// A refused layout text is told when set; the misfit it causes is told once
// over the frames it refuses.
TEST(Warnings, RefusedYoloTextsAndTheMisfitTheyCause) {
  struct Row {
    const char* property;
    const char* text;
    const char* at_set;
    const char* per_frame;
  };
  const Row rows[] = {
      {"blob_size", "99999999999", "Analyze yolo blob size failed",
       "Mask size (3) is not equal to blob size (0)"},
      {"mask", "(0,1,99999999999)", "Analyze yolo mask failed",
       "Mask size (0) is not equal to blob size (3)"},
      {"anchor", "(1,9999999999999999999999999999999999999999)", "Analyze yolo anchor failed",
       "Mask's anchor index (0) is over number of anchors (0)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.property);
    kstest::TranslatorHarness t("kstrans_yolo");
    ASSERT_NE(t.h, nullptr);
    g_object_set(t.element(), row.property, row.text, nullptr);
    EXPECT_EQ(t.warnings(), Texts{row.at_set});
    push_frames(t, 0, 3);
    EXPECT_EQ(t.warnings(), Texts{row.per_frame});
  }
}

// A pose blob size that names no usable body model: the refused text and the
// misfit are told, not a decoding failure besides, while the console line
// stays one per frame.
TEST(Warnings, PoseBlobSizeIsToldAsItsCause) {
  static std::string printed;
  printed.clear();
  GPrintFunc old = g_set_print_handler([](const gchar* s) { printed += s; });
  kstest::TranslatorHarness t("kstrans_posenet");
  ASSERT_NE(t.h, nullptr);
  g_object_set(t.element(), "blob_size", "18,99999999999", nullptr);
  EXPECT_EQ(t.warnings(), Texts{"Analyze pose blob size failed"});
  push_frames(t, 0, 3);
  EXPECT_EQ(t.warnings(),
            Texts{"blob_size gives 0 entries, the first with 0 maps: the body model needs 18 "
                  "keypoint maps, then the part-affinity channels"});
  g_set_print_handler(old);
  EXPECT_EQ(printed, "/nTranslate pose failed/nTranslate pose failed/nTranslate pose failed");
}

bool empty_result_of(const void*, const std::vector<int>&, const std::vector<std::string>&,
                     const kestrom::ai::TranslateInfo&, kestrom::ai::Result& r) {
  r = kestrom::ai::Result();
  return true;
}

// Decoding failures, told once each with the element's text, or with the
// decoder's own reason when it gives one.
TEST(Warnings, DecodingFailuresAreToldOnce) {
  auto failing = [](const void*, const std::vector<int>&, const std::vector<std::string>&,
                    const kestrom::ai::TranslateInfo&, kestrom::ai::Result&) { return false; };
  struct Row {
    kestrom::ai::Translator decoder;
    const char* told;
  };
  const Row rows[] = {
      {kestrom::ai::Translator(), "Can not find classifier"},
      {failing, "Translate failed"},
      {empty_result_of, "Attach inference result failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.told);
    kstest::TranslatorHarness t("kstrans_classifier class_num=2");
    ASSERT_NE(t.h, nullptr);
    kestrom::ai::registry_translator(row.decoder, kestrom::ai::Topology::Classifier,
                                     kestrom::ai::Engine::Generic);
    push_frames(t, 2, 3);
    EXPECT_EQ(t.warnings(), Texts{row.told});
  }
  kestrom::ai::init_supports();

  kstest::TranslatorHarness yolo("kstrans_yolo blob_size=26x42");
  ASSERT_NE(yolo.h, nullptr);
  g_object_set(yolo.element(), "mask", "(3,4,5)", nullptr);
  EXPECT_EQ(yolo.warnings(), Texts{});
  push_frames(yolo, 3 * 85 * 42 * 26, 2);
  EXPECT_EQ(yolo.warnings(),
            Texts{"Invalid size of output  It should be in NCHW layout and H should be equal to "
                  "W. Current H = 42, current W = 26"});
}

// Every translator refuses a plain buffer with an error of its own.
// A threshold far below the scores: 32 x 32 cells x 1000 classes pass, more
// than a frame may carry into suppression; told once, and frames go on.
TEST(Warnings, CandidateFloodIsToldOnce) {
  kstest::TranslatorHarness t(
      "kstrans_yolo class_num=1000 blob_size=32 mask=(0) anchor=(10,10) threshold=0.1");
  ASSERT_NE(t.h, nullptr);
  push_frames(t, 32 * 32 * 1005, 2);
  EXPECT_EQ(t.warnings(),
            Texts{"1024000 candidates in one frame: only the 1000000 of highest prob are "
                  "suppressed; the threshold lies far below the network's scores"});
}

TEST(Errors, PlainBufferIsRefusedByAnErrorNamingTheTranslator) {
  for (const char* factory : {"kstrans_classifier", "kstrans_ssd", "kstrans_posenet",
                              "kstrans_segment", "kstrans_yolo", "kstrans_fcn"}) {
    SCOPED_TRACE(factory);
    kstest::TranslatorHarness t(factory);
    ASSERT_NE(t.h, nullptr);
    EXPECT_EQ(gst_harness_push(t.h, kstest::frame_buffer()), GST_FLOW_ERROR);
    EXPECT_EQ(t.errors(), Texts{"Kstranslator plugin only support BufferList, should be "
                                "connected with inference plugin"});
    EXPECT_EQ(t.warnings(), Texts{});
  }
}

}  // namespace
