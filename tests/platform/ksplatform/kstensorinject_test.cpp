// kstensorinject: the tensor sequence, looping, end of stream and the files
// it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_test_support.h"
#include "platform_test_support.h"

namespace {

// What left the element: each item's buffer count (lists), frames and tensors.
struct Seen {
  std::vector<guint> list_sizes;
  int plain_buffers = 0;
};

// A probe on the source pad sees a buffer list as one item, while the harness hands its buffers
// out one at a time. Only this count can therefore tell a frame and tensor sent together from two
// separate pushes.
GstPadProbeReturn record(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    seen->list_sizes.push_back(gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info)));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    ++seen->plain_buffers;
  }
  return GST_PAD_PROBE_OK;
}

std::vector<float> floats_of(GstBuffer* buffer) {
  std::vector<float> out(gst_buffer_get_size(buffer) / sizeof(float));
  gst_buffer_extract(buffer, 0, out.data(), out.size() * sizeof(float));
  return out;
}

class TensorInject : public ::testing::Test {
 protected:
  // Six floats 0 … 5 in the file.
  void start(const std::string& properties) {
    h = gst_harness_new_parse(
        ("kstensorinject location=" + file.path() + " " + properties).c_str());
    ASSERT_NE(h, nullptr);
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    // The probe must be in place before the first push, or that item goes uncounted. It keeps a
    // bare pointer to `seen`, which stays valid because TearDown destroys the harness before the
    // fixture's members go.
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        record, &seen, nullptr);
    gst_object_unref(src);
    gst_harness_set_src_caps_str(h, "video/x-raw,format=GRAY8,width=4,height=4");
  }
  void TearDown() override {
    if (h) gst_harness_teardown(h);
  }

  // Pushes frame `k` (PTS k seconds) and checks that it comes back followed
  // by a tensor holding `expected`.
  void push_and_expect(int k, const std::vector<float>& expected) {
    GstBuffer* frame = kstest::frame_buffer(16);
    GST_BUFFER_PTS(frame) = k * GST_SECOND;
    // The push consumes one reference, so an extra one is taken; `frame` then stays valid for the
    // pointer and PTS comparisons below and is released separately at the end.
    ASSERT_EQ(gst_harness_push(h, gst_buffer_ref(frame)), GST_FLOW_OK) << "frame " << k;
    GstBuffer* out_frame = gst_harness_pull(h);
    GstBuffer* tensor = gst_harness_pull(h);
    EXPECT_EQ(out_frame, frame) << "frame " << k << " not passed on as it came";
    ASSERT_NE(tensor, nullptr);
    EXPECT_EQ(floats_of(tensor), expected) << "frame " << k;
    EXPECT_EQ(GST_BUFFER_PTS(tensor), GST_BUFFER_PTS(frame));
    gst_buffer_unref(out_frame);
    gst_buffer_unref(tensor);
    gst_buffer_unref(frame);
  }

  // Drains the event queue as it counts, so a second call reports only what arrived since the
  // first.
  int eos_events() {
    int n = 0;
    while (GstEvent* e = gst_harness_try_pull_event(h)) {
      if (GST_EVENT_TYPE(e) == GST_EVENT_EOS) ++n;
      gst_event_unref(e);
    }
    return n;
  }

  kstest::TempFile file{kstest::tensor_file_bytes({0, 1, 2, 3, 4, 5}), ".f32"};
  GstHarness* h = nullptr;
  Seen seen;
};

TEST_F(TensorInject, FrameKGetsTensorKModuloTheCountAsOneList) {
  start("tensor-size=2");
  const std::vector<std::vector<float>> tensors = {{0, 1}, {2, 3}, {4, 5}};
  // Six floats in pairs make three tensors, so seven frames wrap round twice: frame 3 gets {0, 1}
  // again, and so does frame 6.
  for (int k = 0; k < 7; ++k) push_and_expect(k, tensors[k % 3]);
  EXPECT_EQ(seen.list_sizes, std::vector<guint>(7, 2u));
  EXPECT_EQ(seen.plain_buffers, 0);
  EXPECT_EQ(eos_events(), 0);
}

TEST_F(TensorInject, SizeZeroMakesTheWholeFileOneTensor) {
  start("");
  // With a single tensor of six floats every frame index wraps to it, so both frames carry the
  // same data.
  push_and_expect(0, {0, 1, 2, 3, 4, 5});
  push_and_expect(1, {0, 1, 2, 3, 4, 5});
}

TEST_F(TensorInject, WithoutLoopTheLastTensorEndsTheStream) {
  start("tensor-size=3 loop=false");
  push_and_expect(0, {0, 1, 2});
  GstBuffer* last = kstest::frame_buffer(16);
  // Six floats at size 3 make two tensors, so this second frame uses up the last one. The push
  // returns EOS although the frame itself is still delivered.
  EXPECT_EQ(gst_harness_push(h, last), GST_FLOW_EOS);
  EXPECT_EQ(gst_harness_buffers_received(h), 4u);  // the last frame and its tensor went out
  EXPECT_EQ(eos_events(), 1);

  // Upstream going on, and its own end of stream, reach nobody.
  EXPECT_EQ(gst_harness_push(h, kstest::frame_buffer(16)), GST_FLOW_EOS);
  gst_harness_push_event(h, gst_event_new_eos());
  EXPECT_EQ(gst_harness_buffers_received(h), 4u);
  // The first EOS was already drained above, so zero here means that no second one was sent.
  EXPECT_EQ(eos_events(), 0);
}

struct Refusal {
  const char* name;
  std::string bytes;
  // An empty string differs from nullptr: it leaves the property out of the launch line
  // altogether.
  const char* location;  // nullptr: a file holding `bytes`
  const char* tensor_size;
  const char* message_part;
};

TEST(TensorInjectRefusal, BadFilesFailThePauseWithAClearError) {
  const Refusal rows[] = {
      {"missing file", "", "/nonexistent/tensors.f32", "0", "is not a readable regular file"},
      {"no location", "", "", "0", "No tensor file set"},
      {"a folder", "", "/", "0", "is not a readable regular file"},
      {"empty file", "", nullptr, "0", "is empty"},
      {"7 bytes", std::string(7, '\0'), nullptr, "0",
       "holds 7 bytes, which is not a multiple of 4"},
      {"6 floats, tensor-size 4", kstest::tensor_file_bytes({0, 1, 2, 3, 4, 5}), nullptr, "4",
       "holds 6 floats, which is not a multiple of \"tensor-size\" (4)"},
  };
  for (const Refusal& row : rows) {
    kstest::TempFile file(row.bytes, ".f32");
    const std::string location = row.location ? row.location : file.path();
    const std::string error = kstest::pause_error(
        "fakesrc ! kstensorinject " + (location.empty() ? "" : "location=" + location) +
        " tensor-size=" + row.tensor_size + " ! fakesink");
    // pause_error returns "" when the pause succeeds, so a file that is wrongly accepted fails
    // this search too.
    EXPECT_NE(error.find(row.message_part), std::string::npos)
        << row.name << ": error was \"" << error << "\"";
  }
}

}  // namespace
