// Both camera elements created, run and destroyed many times over the
// stand-in SDKs leave no buffer, caps, event, message or object behind
// (checked at exit), whether a run streams to its end, fails to start, loses
// a frame or cannot close the camera; and the SDKs get every handle back.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "MvCameraControl.h"
#include "SpinnakerC.h"
#include "camerasrc_test_support.h"
#include "camsim.h"

namespace {

struct Camera {
  const char* element;
  camsim_sdk sdk;
  int fault;
  const char* close_call;  // a disconnection call that can fail
  int64_t timeout_us;
};

const Camera cameras[] = {
    {"flircamsrc", CAMSIM_SPINNAKER, SPINNAKER_ERR_ERROR, "spinCameraDeInit", 1000000},
    {"hikcamsrc", CAMSIM_MVS, static_cast<int>(MV_E_UNKNOW), "MV_CC_CloseDevice", 2000000},
};

void discard(const gchar*) {}

// A fresh bench whose camera gives small frames, on virtual time.
void small_camera_bench(const Camera& camera) {
  camsim_reset(camera.sdk);
  camsim_set_virtual_time(camera.sdk, 1);
  camsim_set_int(camera.sdk, 0, "Width", 64);
  camsim_set_int(camera.sdk, 0, "Height", 32);
}

}  // namespace

TEST(CameraLeaks, CreateRunDestroyCycles) {
  g_set_print_handler(discard);
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.element);
    small_camera_bench(camera);
    for (int cycle = 0; cycle < 20; ++cycle) {
      const int kind = cycle % 4;
      if (kind == 1) camsim_remove_all_cameras(camera.sdk);
      if (kind == 2) camsim_set_frame_delay(camera.sdk, 0, camera.timeout_us * 2, 1);
      if (kind == 3) camsim_fail_call(camera.sdk, camera.close_call, nullptr, camera.fault, 0, 1);
      const kstest::RunResult result =
          kstest::run_source(camera.element, {{"num-buffers", "3"}, {"pixel-format", "Mono8"}});
      EXPECT_EQ(result.eos, kind == 0 || kind == 3) << cycle << ": " << result.error;
      if (kind == 1) {
        camsim_add_camera(camera.sdk, CAMSIM_USB3, nullptr);
        camsim_set_int(camera.sdk, 0, "Width", 64);
        camsim_set_int(camera.sdk, 0, "Height", 32);
      }
      camsim_clear_failures(camera.sdk);
      EXPECT_EQ(camsim_live_handles(camera.sdk), 0) << cycle;
      EXPECT_EQ(camsim_images_outstanding(camera.sdk), 0) << cycle;
    }
  }
  g_set_print_handler(nullptr);
}

// Caps queried before and after start, in a pipeline that negotiates.
TEST(CameraLeaks, NegotiatingPipelines) {
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.element);
    small_camera_bench(camera);
    for (int cycle = 0; cycle < 10; ++cycle) {
      const std::string launch = std::string(camera.element) +
                                 " num-buffers=2 pixel-format=RGB8Packed ! "
                                 "video/x-raw,format=RGB ! fakesink";
      GError* error = nullptr;
      GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
      ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
      EXPECT_TRUE(kstest::run_pipeline(pipeline).eos);
      gst_object_unref(pipeline);
      EXPECT_EQ(camsim_live_handles(camera.sdk), 0);
    }
  }
}
