// The parts every translator element shares: registration, pads and the
// buffer-list protocol, run through GstHarness.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "kstrans.h"
#include "trans_map.h"
#include "translator_harness.h"

using kestrom::ai::Result;
using kestrom::ai::Translator;

namespace {

// Expected registration data of one element. `name` serves both as the factory name and as the
// name of its debug category. The texts are compared letter by letter, and the element description
// and the category description are separate strings that can differ in wording, as the classifier
// and pose rows show.
struct FactoryRow {
  const char* name;
  const char* type_name;
  const char* long_name;
  const char* description;
  const char* debug_description;
};

const FactoryRow factories[] = {
    {"kstrans_classifier", "KstransClassifier", "kstranslator classifier element",
     "kestrom inference's clasification translator",
     "debug category for kestrom inference's classification translator"},
    {"kstrans_ssd", "KstransSSD", "kstranslator ssd element", "kestrom inference's ssd translator",
     "debug category for kestrom inference's ssd translator"},
    {"kstrans_posenet", "KstransPose", "kstranslator poseNet element",
     "kestrom inference's poseNet translator",
     "debug category for kestrom inference's pose translator"},
    {"kstrans_segment", "KstransSegment", "kstranslator segmentation element",
     "kestrom inference's segmentation translator",
     "debug category for kestrom inference's segmentation translator"},
    {"kstrans_yolo", "KstransYolo", "kstranslator yolo element",
     "kestrom inference's yolo translator",
     "debug category for kestrom inference's yolo translator"},
    {"kstrans_fcn", "KstransFCN", "kstranslator fcn element", "kestrom inference's fcn translator",
     "debug category for kestrom inference's fcn translator"},
};

// What the stand-in decoder below saw and returns.
struct FakeDecoder {
  // The state is static because the decoder is a plain function with no object of its own to keep
  // it in. It therefore outlives a test: calls and the two switches have to be set again by each
  // test that relies on them.
  static std::atomic<int> calls;
  static bool succeed;
  static bool with_payload;
  // The first two floats of the latest call; every call overwrites it.
  static std::vector<float> seen;
};
std::atomic<int> FakeDecoder::calls{0};
bool FakeDecoder::succeed = true;
bool FakeDecoder::with_payload = true;
std::vector<float> FakeDecoder::seen;

// Ignores the shape and reads exactly two floats, so the pushed tensor must hold at least that
// many. The payload is filled before the return value is chosen: with succeed off, the element
// receives a filled result together with a failure and must not attach it. With with_payload off,
// the result stays empty and attaching fails instead.
bool fake_decoder(const void* blob, const std::vector<int>&, const std::vector<std::string>&,
                  const kestrom::ai::TranslateInfo&, Result& result) {
  ++FakeDecoder::calls;
  const float* f = static_cast<const float*>(blob);
  FakeDecoder::seen.assign(f, f + 2);
  if (FakeDecoder::with_payload) result.make_classifications().push_back({0, "", "fake", f[0]});
  return FakeDecoder::succeed;
}

// The classification element with the stand-in decoder in the registry.
class Protocol : public kstest::TranslatorTest {
 protected:
  // The tests push tensors of two scores.
  Protocol() : TranslatorTest("kstrans_classifier class_num=2", "application/x-test") {}
  void SetUp() override {
    TranslatorTest::SetUp();
    // A fatal failure inside the base SetUp only leaves that function, so without this check the
    // setup would go on with no usable element.
    if (HasFatalFailure()) return;
    // After the element exists: its instance init fills the registry.
    kestrom::ai::registry_translator(fake_decoder, kestrom::ai::Topology::Classifier,
                                     kestrom::ai::Engine::Generic);
    // Left over from the previous test otherwise, since these are static.
    FakeDecoder::calls = 0;
    FakeDecoder::succeed = true;
    FakeDecoder::with_payload = true;
  }
  // The base class cleans up first, then the built-in decoders return to the shared registry, so
  // later tests do not run the fake one.
  void TearDown() override {
    TranslatorTest::TearDown();
    kestrom::ai::init_supports();
  }
};

}  // namespace

TEST(Registration, PluginDescriptor) {
  // The descriptor is read directly through its function; the registry lookup further down asks
  // instead whether GStreamer itself found and loaded the plugin.
  const GstPluginDesc* desc = gst_plugin_kstrans_get_desc();
  EXPECT_EQ(desc->major_version, 1);
  EXPECT_EQ(desc->minor_version, 14);
  EXPECT_STREQ(desc->name, "kstrans");
  EXPECT_STREQ(desc->description, "Kestrom translator elements");
  EXPECT_STREQ(desc->version, "3.8.1");
  EXPECT_STREQ(desc->license, "LGPL");
  EXPECT_STREQ(desc->source, "qor-srep-plugin");
  EXPECT_STREQ(desc->package, "Kestrom GStreamer QOR Plug-ins");
  EXPECT_EQ(desc->release_datetime, nullptr);

  // The lookup returns a reference of its own, which is released at the end.
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "kstrans");
  ASSERT_NE(plugin, nullptr) << "the plugin does not load from the build folder";
  EXPECT_STREQ(gst_plugin_get_version(plugin), "3.8.1");
  gst_object_unref(plugin);
}

TEST(Registration, EverySixFactoryAsSpecified) {
  for (const FactoryRow& row : factories) {
    SCOPED_TRACE(row.name);
    GstElementFactory* factory = gst_element_factory_find(row.name);
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)), "kstrans");
    // Rank 0 is GST_RANK_NONE, which keeps automatic pluggers from choosing these elements.
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), 0u);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 row.long_name);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
                 "AI/Translator");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                 row.description);
    EXPECT_GT(strlen(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_AUTHOR)), 0u);

    const GList* templates = gst_element_factory_get_static_pad_templates(factory);
    // The const_cast is needed because g_list_length takes a non-const list, though it only
    // counts. Exactly two templates plus the name checks below mean one sink and one src.
    ASSERT_EQ(g_list_length(const_cast<GList*>(templates)), 2u);
    GstStaticPadTemplate* sink = nullptr;
    GstStaticPadTemplate* src = nullptr;
    // Templates are matched by name, so the order in which they were added does not matter.
    for (const GList* l = templates; l != nullptr; l = l->next) {
      auto* t = static_cast<GstStaticPadTemplate*>(l->data);
      if (strcmp(t->name_template, "sink") == 0) sink = t;
      if (strcmp(t->name_template, "src") == 0) src = t;
    }
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(sink->direction, GST_PAD_SINK);
    EXPECT_EQ(src->direction, GST_PAD_SRC);
    for (auto* t : {sink, src}) {
      EXPECT_EQ(t->presence, GST_PAD_ALWAYS);
      GstCaps* caps = gst_static_caps_get(&t->static_caps);
      EXPECT_TRUE(gst_caps_is_any(caps));
      gst_caps_unref(caps);
    }

    // The element is created before the category is looked up: creating it loads the plugin and
    // sets up the class, and the lookup returns null for a category that nobody has registered
    // yet.
    GstElement* element = gst_element_factory_create(factory, nullptr);
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(element), row.type_name);
    GstDebugCategory* category = _gst_debug_get_category(row.name);
    ASSERT_NE(category, nullptr);
    EXPECT_STREQ(gst_debug_category_get_description(category), row.debug_description);
    gst_object_unref(element);
    gst_object_unref(factory);
  }
}

TEST_F(Protocol, ListOfOneBufferPassesThroughUnchanged) {
  kstest::LogCapture log("kstrans_classifier", GST_LEVEL_WARNING);
  GstBuffer* frame = kstest::frame_buffer();
  EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({frame})), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h);
  // Comparing pointers shows that the frame itself came through and not a copy. The push took over
  // the test's reference, and the pull gives one back.
  EXPECT_EQ(out, frame);
  EXPECT_EQ(ks_meta_result_count(out), 0u);
  EXPECT_EQ(FakeDecoder::calls, 0);
  EXPECT_TRUE(log.has(GST_LEVEL_WARNING, "Translator buffer list only one buffer"));
  gst_buffer_unref(out);
}

// An empty list logs the same warning as a list of one buffer, but there is no frame to forward,
// so the flow is an error and nothing arrives downstream.
TEST_F(Protocol, EmptyListIsAnError) {
  kstest::LogCapture log("kstrans_classifier", GST_LEVEL_WARNING);
  EXPECT_EQ(gst_pad_push_list(h->srcpad, gst_buffer_list_new()), GST_FLOW_ERROR);
  EXPECT_EQ(gst_harness_buffers_received(h), 0u);
  EXPECT_TRUE(log.has(GST_LEVEL_WARNING, "Translator buffer list only one buffer"));
}

TEST_F(Protocol, FrameGoesOnWithItsResultAndTheRestIsDropped) {
  GstBuffer* frame = kstest::frame_buffer();
  GstBuffer* tensor = kstest::tensor_buffer({0.25f, 0.5f});
  GstBuffer* extra = kstest::tensor_buffer({9.0f});
  // The push consumes one reference to each buffer. These extra ones keep the tensor and the third
  // buffer alive so that their counts can be read afterwards. The frame gets none, because a
  // second reference would make it shared and force a copy.
  gst_buffer_ref(tensor);
  gst_buffer_ref(extra);
  EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({frame, tensor, extra})), GST_FLOW_OK);

  ASSERT_EQ(gst_harness_buffers_received(h), 1u);
  GstBuffer* out = gst_harness_pull(h);
  EXPECT_EQ(out, frame) << "a frame nobody else holds is not copied";
  ASSERT_EQ(ks_meta_result_count(out), 1u);
  EXPECT_EQ(ks_meta_result(out, 0)->classifications()->front().label, "fake");
  // The result is tagged with the name of the element instance. gst_element_get_name returns a
  // copy, which has to be freed.
  gchar* name = gst_element_get_name(element());
  EXPECT_STREQ(ks_meta_result_element(out, 0), name);
  g_free(name);
  // Only the second buffer reached the decoder; the 9.0 of the third does not show up.
  EXPECT_EQ(FakeDecoder::seen, (std::vector<float>{0.25f, 0.5f}));
  // Only the test's own references remain on the tensor and the extra buffer.
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(tensor), 1);
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(extra), 1);
  gst_buffer_unref(tensor);
  gst_buffer_unref(extra);
  gst_buffer_unref(out);
}

TEST_F(Protocol, SharedFrameIsCopiedBeforeGainingMetadata) {
  GstBuffer* frame = kstest::frame_buffer();
  // Metadata may only be added to a writable buffer, and a second reference makes the frame
  // non-writable. The element has to continue with a copy, and the test's original must stay
  // without a result.
  gst_buffer_ref(frame);
  EXPECT_EQ(
      gst_pad_push_list(h->srcpad, kstest::buffer_list({frame, kstest::tensor_buffer({1, 2})})),
      GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h);
  EXPECT_NE(out, frame);
  EXPECT_EQ(ks_meta_result_count(out), 1u);
  EXPECT_EQ(ks_meta_result_count(frame), 0u);
  gst_buffer_unref(frame);
  gst_buffer_unref(out);
}

TEST_F(Protocol, UnalignedTensorIsReadCorrectly) {
  // Nine bytes: one of padding and two floats. The region cut out below starts at offset 1 of the
  // same memory, so its floats do not sit on a 4-byte boundary, and reading them through a float
  // pointer directly would be undefined behaviour.
  std::vector<uint8_t> bytes(1 + 2 * sizeof(float));
  const float values[2] = {3.5f, -1.25f};
  std::memcpy(bytes.data() + 1, values, sizeof values);
  GstBuffer* whole = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
  gst_buffer_fill(whole, 0, bytes.data(), bytes.size());
  GstBuffer* tensor = gst_buffer_copy_region(whole, GST_BUFFER_COPY_MEMORY, 1, sizeof values);
  // The region keeps its own hold on the memory, so the whole buffer can go now.
  gst_buffer_unref(whole);

  EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({kstest::frame_buffer(), tensor})),
            GST_FLOW_OK);
  EXPECT_EQ(FakeDecoder::seen, (std::vector<float>{3.5f, -1.25f}));
  gst_buffer_unref(gst_harness_pull(h));
}

TEST_F(Protocol, PlainBufferIsRefused) {
  // The message is looked for on stderr and not through LogCapture, so capturing has to start
  // before the push.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gst_pad_push(h->srcpad, kstest::frame_buffer()), GST_FLOW_ERROR);
  std::string err = testing::internal::GetCapturedStderr();
  // A substring search, as other text may surround the message.
  EXPECT_NE(err.find("Kstranslator plugin only support BufferList, should be connected with "
                     "inference plugin "),
            std::string::npos)
      << err;
  EXPECT_EQ(gst_harness_buffers_received(h), 0u);
}

// Translation and attach outcomes never change the flow: it is the push's.
struct OutcomeRow {
  const char* name;
  // When false, an empty Translator is registered in place of the fake decoder.
  bool registered;
  bool succeed;
  bool with_payload;
  const char* error;  // expected error line, or nullptr
  bool attached;
};

TEST_F(Protocol, OutcomesAreLoggedAndTheFrameStillGoesOn) {
  // Each failing row switches off one thing only, so its message can be tied to that step. In the
  // second row the decoder has already filled a payload when it reports failure, which shows that
  // a failed result is dropped and not attached.
  const OutcomeRow rows[] = {
      {"attached", true, true, true, nullptr, true},
      {"translation failed", true, false, true, "Translate failed", false},
      {"attach failed", true, true, false, "Attach inference result failed", false},
      {"no translator", false, true, true, "Can not find classifier", false},
  };
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDecoder::succeed = row.succeed;
    FakeDecoder::with_payload = row.with_payload;
    // Replacing the entry is enough for the next list; the element is not recreated between rows.
    kestrom::ai::registry_translator(row.registered ? Translator(fake_decoder) : Translator(),
                                     kestrom::ai::Topology::Classifier,
                                     kestrom::ai::Engine::Generic);
    kstest::LogCapture log("kstrans_classifier", GST_LEVEL_ERROR);
    // The flow is OK in every row, including those where translation or attaching fails.
    EXPECT_EQ(kstest::push_frame_and_tensor(h, {1.0f, 2.0f}), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ks_meta_result_count(out), row.attached ? 1u : 0u);
    if (row.error) {
      EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.error));
    } else {
      // Success must be silent at error level.
      EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), 0u);
    }
    gst_buffer_unref(out);
  }
}

// The SSD element's own texts for the outcomes the protocol reports.
TEST(ProtocolMessages, SsdReportsItsOutcomes) {
  kstest::TranslatorHarness t("kstrans_ssd max_count=1", "application/x-test");
  ASSERT_NE(t.h, nullptr);
  // One record of seven floats, which is what max_count=1 needs, so the size check passes and the
  // registry decides the outcome. The fake decoder looks at just the first two.
  const std::vector<float> record = {0, 0, 0.9f, 0.1f, 0.1f, 0.2f, 0.2f};
  // This test does not use the Protocol fixture, so it sets the shared switches itself.
  FakeDecoder::with_payload = true;
  const struct {
    Translator decoder;
    bool succeed;
    const char* error;
  } rows[] = {
      {Translator(), true, "Can not find ssd"},
      {fake_decoder, false, "Translate failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    FakeDecoder::succeed = row.succeed;
    // Registered after the harness has created the element, under SSD instead of Classifier, so
    // that the fake decoder replaces the one this element looks up.
    kestrom::ai::registry_translator(row.decoder, kestrom::ai::Topology::SSD,
                                     kestrom::ai::Engine::Generic);
    kstest::LogCapture log("kstrans_ssd", GST_LEVEL_ERROR);
    GstBuffer* out = t.run(record);
    EXPECT_EQ(ks_meta_result_count(out), 0u);
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.error));
    gst_buffer_unref(out);
  }
  // Without this the fake decoder would still answer for SSD in later tests.
  kestrom::ai::init_supports();
}

TEST(ProtocolFlow, PushResultIsReturnedWhateverTheOutcome) {
  // Only the sink pad is linked: every push answers "not linked".
  GstHarness* h = gst_harness_new_with_padnames("kstrans_classifier", "sink", nullptr);
  gst_harness_set_src_caps_str(h, "application/x-test");
  // Two classes match the two floats pushed below, which is all the fake decoder reads.
  g_object_set(h->element, "class_num", 2, nullptr);
  kestrom::ai::registry_translator(fake_decoder, kestrom::ai::Topology::Classifier,
                                   kestrom::ai::Engine::Generic);
  FakeDecoder::succeed = true;
  // Three paths follow: a failed attach, a successful one and a list with no tensor. All must
  // return the result of the push, so neither a decoding error nor a success may hide that
  // downstream is not linked.
  FakeDecoder::with_payload = false;  // attach fails
  EXPECT_EQ(kstest::push_frame_and_tensor(h, {1.0f, 2.0f}), GST_FLOW_NOT_LINKED);
  FakeDecoder::with_payload = true;
  EXPECT_EQ(kstest::push_frame_and_tensor(h, {1.0f, 2.0f}), GST_FLOW_NOT_LINKED);
  EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({kstest::frame_buffer()})),
            GST_FLOW_NOT_LINKED);
  gst_harness_teardown(h);
  kestrom::ai::init_supports();
}

TEST_F(Protocol, UnmappableTensorSkipsTranslation) {
  kstest::LogCapture log("kstrans_classifier", GST_LEVEL_ERROR);
  // Eight bytes are the right size for two floats, so what goes wrong is the mapping and not the
  // length.
  GstBuffer* tensor = kstest::unmappable_buffer(8);
  EXPECT_EQ(gst_pad_push_list(h->srcpad, kstest::buffer_list({kstest::frame_buffer(), tensor})),
            GST_FLOW_OK);
  EXPECT_EQ(FakeDecoder::calls, 0);
  // Exactly one error: the mapping failure is reported once, with no translation error after it.
  EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), 1u);
  GstBuffer* out = gst_harness_pull(h);
  EXPECT_EQ(ks_meta_result_count(out), 0u);
  gst_buffer_unref(out);
}

TEST_F(Protocol, CapsPassThroughUnchanged) {
  // One ordinary video format and one invented type, as the pads accept any caps and must not
  // alter them.
  for (const char* caps_text : {"video/x-raw, format=(string)RGB, width=(int)4, height=(int)2, "
                                "framerate=(fraction)0/1",
                                "application/x-anything, answer=(int)42"}) {
    SCOPED_TRACE(caps_text);
    gst_harness_set_src_caps_str(h, caps_text);
    EXPECT_EQ(kstest::push_frame_and_tensor(h, {1.0f, 2.0f}), GST_FLOW_OK);
    gst_buffer_unref(gst_harness_pull(h));
    GstCaps* expected = gst_caps_from_string(caps_text);
    // Returns a new reference, or null when no caps have arrived, hence the assert before
    // comparing.
    GstCaps* seen = gst_pad_get_current_caps(h->sinkpad);
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(gst_caps_is_equal(seen, expected));
    gst_caps_unref(seen);
    gst_caps_unref(expected);
  }
}
