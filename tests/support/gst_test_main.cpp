// main() of every GStreamer test program: GStreamer starts only when tests
// run, not when CTest lists them.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "gst_test_env.h"

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    kstest::configure_environment();
    gst_init(nullptr, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GstEnvironment);
  return RUN_ALL_TESTS();
}
