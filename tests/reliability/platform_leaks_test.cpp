// The platform stand-ins around a real translator, streamed through and
// stopped, and refused starts, leave no buffer, list, memory, event or object
// behind (checked at exit). One run each: the tracer reports whatever a run
// leaves, and streaming threads that GStreamer reuses across runs meet the
// main thread only through locks that ThreadSanitizer cannot see.
#include <gtest/gtest.h>

#include <string>

#include "platform_test_support.h"

namespace {

const std::string examples = KS_EXAMPLES_DIR;

TEST(PlatformLeaks, ExamplePipeline) {
  const std::string line =
      "videotestsrc num-buffers=4 ! video/x-raw,format=RGB,width=64,height=48 ! "
      "kstensorinject location=" +
      examples +
      "/segment.f32 tensor-size=192 loop=false ! "
      "kstrans_segment only_max_prob=true blob_width=16 blob_height=12 ! ksoverlay ! "
      "ksmetadump location=/dev/null ! fakesink";
  const kstest::PipelineOutcome outcome = kstest::run_pipeline(line);
  EXPECT_TRUE(outcome.reached_eos) << outcome.error;
}

TEST(PlatformLeaks, RefusedStarts) {
  EXPECT_FALSE(
      kstest::pause_error("fakesrc ! kstensorinject location=/nonexistent ! fakesink").empty());
  EXPECT_FALSE(
      kstest::pause_error("fakesrc ! ksmetadump location=/nonexistent/x.jsonl ! fakesink").empty());
}

}  // namespace
