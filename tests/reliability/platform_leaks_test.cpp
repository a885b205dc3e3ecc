// The platform stand-ins around a real translator, streamed through and
// stopped, and refused starts, leave no buffer, list, memory, event or object
// behind (checked at exit), over many runs. Under ThreadSanitizer one run
// each: streaming threads that GStreamer reuses across runs meet the main
// thread only through locks that the tool cannot see.
#include <gtest/gtest.h>

#include <string>

#include "platform_test_support.h"

namespace {

const std::string examples = KS_EXAMPLES_DIR;

#ifdef KS_TEST_TSAN_BUILD
constexpr int kRuns = 1;
#else
constexpr int kRuns = 10;
#endif

TEST(PlatformLeaks, ExamplePipeline) {
  const std::string line =
      "videotestsrc num-buffers=4 ! video/x-raw,format=RGB,width=64,height=48 ! "
      "kstensorinject location=" +
      examples +
      "/segment.f32 tensor-size=192 loop=false ! "
      "kstrans_segment only_max_prob=true blob_width=16 blob_height=12 ! ksoverlay ! "
      "ksmetadump location=/dev/null ! fakesink";
  for (int run = 0; run < kRuns; ++run) {
    const kstest::PipelineOutcome outcome = kstest::run_pipeline(line);
    EXPECT_TRUE(outcome.reached_eos) << run << ": " << outcome.error;
  }
}

TEST(PlatformLeaks, RefusedStarts) {
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_FALSE(
        kstest::pause_error("fakesrc ! kstensorinject location=/nonexistent ! fakesink").empty());
    EXPECT_FALSE(
        kstest::pause_error("fakesrc ! ksmetadump location=/nonexistent/x.jsonl ! fakesink")
            .empty());
  }
}

}  // namespace
