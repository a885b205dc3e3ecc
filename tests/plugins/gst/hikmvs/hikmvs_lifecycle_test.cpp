// hikcamsrc over the MVS backend: enumeration and the device listing,
// connection, acquisition, frames, software trigger, stop and disconnection,
// and what each failing SDK call prints and leaves behind.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "gst_test_support.h"
#include "hikmvs_test_support.h"

namespace {

using hiktest::calls;
using hiktest::calls_named;
using hiktest::kMvs;
using Lines = std::vector<std::string>;

class Hik : public ::testing::Test {
 protected:
  void SetUp() override { hiktest::reset_bench(); }
  void TearDown() override { EXPECT_EQ(camsim_live_handles(kMvs), 0) << "SDK handles left behind"; }
};

const char two_camera_list[] =
    "\nDetected devices list\n"
    "=======================\n"
    "Device type: USB3\n"
    "camera id: 0\n"
    "vendor name: Hikrobot\n"
    "model name: MV-CA016-10UC\n"
    "serial number: 00J80010001\n"
    "product id: 0x1, vendor id: 0x2BDF\n\n"
    "Device type: GIGE\n"
    "camera id: 1\n"
    "vendor name: Hikrobot\n"
    "model name: MV-CA016-10GC\n"
    "device version: V2.4.3 220819 31209\n"
    "serial no: 00J80010002\n\n";

TEST_F(Hik, AmbiguousOrOutOfRangeCameraPrintsTheDeviceList) {
  struct Row {
    const char* name;
    const char* camera;  // "" leaves the property unset
    const char* console;
  };
  const Row rows[] = {
      {"no id with two cameras", "", "multiple cameras found. please specify camera id\n"},
      {"id equal to the count", "camera=2", "invalid camera id passed\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hiktest::reset_bench();
    ASSERT_EQ(camsim_add_camera(kMvs, CAMSIM_GIGE, nullptr), 1);
    hiktest::Run run;
    // Printed whatever the print level.
    hiktest::run(std::string("hikcamsrc haldebug=0 ") + row.camera + " ! fakesink", &run);
    EXPECT_FALSE(run.result.error.empty());
    EXPECT_EQ(run.console, std::string(row.console) + two_camera_list);
    EXPECT_EQ(calls_named("MV_CC_EnumDevices"), Lines{"MV_CC_EnumDevices(, 5) = 0 [2 devices]"});
    EXPECT_TRUE(calls_named("MV_CC_CreateHandle").empty());
  }
}

TEST_F(Hik, NoCameraFailsTheStartWithAGatedMessage) {
  camsim_remove_all_cameras(kMvs);
  for (int level : {0, 1}) {
    hiktest::Run run;
    hiktest::run("hikcamsrc haldebug=" + std::to_string(level) + " ! fakesink", &run);
    EXPECT_EQ(run.result.error, "No camera found");
    EXPECT_EQ(run.console, level == 0 ? "" : "[hikvision] no camera on given interface type\n");
  }
}

TEST_F(Hik, CameraIdChoosesTheDeviceByItsPosition) {
  camsim_add_camera(kMvs, CAMSIM_GIGE, nullptr);
  hiktest::Run run;
  hiktest::run("hikcamsrc camera=1 num-buffers=2 ! fakesink name=sink", &run);
  EXPECT_TRUE(run.result.eos) << run.result.error;
  EXPECT_EQ(run.buffers.size(), 2u);
  EXPECT_EQ(calls_named("MV_CC_CreateHandle"), Lines{"MV_CC_CreateHandle(00J80010002) = 0"});
  EXPECT_EQ(camsim_frames_delivered(kMvs, 1), 2);
  EXPECT_EQ(camsim_frames_delivered(kMvs, 0), 0);
}

// The whole road of a stream, call by call, with the progress messages.
TEST_F(Hik, StreamRunsTheLifecycleInOrder) {
  hiktest::Run run;
  hiktest::run("hikcamsrc haldebug=4 num-buffers=3 ! fakesink name=sink", &run);
  EXPECT_TRUE(run.result.eos) << run.result.error;
  const Lines lifecycle = calls([](const camsim_call& c) {
    const std::string call = c.call;
    return call.find("Value") == std::string::npos || std::string(c.key) == "PayloadSize";
  });
  const Lines expected = {
      "MV_CC_EnumDevices(, 5) = 0 [1 devices]",
      "MV_CC_CreateHandle(00J80010001) = 0",
      "MV_CC_OpenDevice(00J80010001, 1) = 0",
      "MV_CC_GetIntValue(PayloadSize) = 0",
      "MV_CC_StartGrabbing() = 0",
      "MV_CC_GetOneFrameTimeout(, 2000) = 0 [frame 0]",
      "MV_CC_GetOneFrameTimeout(, 2000) = 0 [frame 1]",
      "MV_CC_GetOneFrameTimeout(, 2000) = 0 [frame 2]",
      "MV_CC_StopGrabbing() = 0",
      "MV_CC_CloseDevice() = 0",
      "MV_CC_DestroyHandle() = 0",
  };
  EXPECT_EQ(lifecycle, expected);
  EXPECT_EQ(run.console,
            "[hikvision] camera enumeration completed\n\n[hikvision] Image grab started\n");
  // Each buffer holds one whole frame: the byte count the SDK reported.
  ASSERT_EQ(run.buffers.size(), 3u);
  for (GstBuffer* buffer : run.buffers) EXPECT_EQ(gst_buffer_get_size(buffer), 1440u * 1080u);
}

TEST_F(Hik, SoftwareTriggerBeforeEveryFrameInTriggeredMode) {
  hiktest::Run run;
  hiktest::run("hikcamsrc continuous=false triggersource=Software num-buffers=3 ! fakesink", &run);
  EXPECT_TRUE(run.result.eos) << run.result.error;
  const Lines frames = calls([](const camsim_call& c) {
    return std::string(c.call) == "MV_CC_GetOneFrameTimeout" ||
           std::string(c.key) == "TriggerSoftware";
  });
  Lines expected;
  for (int i = 0; i < 3; ++i) {
    expected.push_back("MV_CC_SetCommandValue(TriggerSoftware) = 0");
    expected.push_back("MV_CC_GetOneFrameTimeout(, 2000) = 0 [frame " + std::to_string(i) + "]");
  }
  EXPECT_EQ(frames, expected);
}

// A frame later than the 2000 ms time-out ends the stream; the block the
// backend allocated for it is freed (the sanitizer build checks for leaks).
TEST_F(Hik, FrameSlowerThanTheTimeOutEndsTheStreamWithAnError) {
  camsim_set_frame_delay(kMvs, 0, 2500000, 1);
  hiktest::Run run;
  hiktest::run("hikcamsrc haldebug=1 num-buffers=5 ! fakesink name=sink", &run);
  EXPECT_EQ(run.result.error, "No frame from the camera within its time-out");
  EXPECT_EQ(run.console, "[hikvision] FAILED! to get camera frame.\n");
  EXPECT_TRUE(run.buffers.empty());
  const Lines frames = calls_named("MV_CC_GetOneFrameTimeout");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0],
            "MV_CC_GetOneFrameTimeout(, 2000) = " + std::to_string(static_cast<int>(MV_E_NODATA)));
}

// Every failing lifecycle call: its message (print level 1) and how the run
// ends. No handle may stay behind, except when the SDK refuses to destroy
// it, and then only until the next start offers it again.
TEST_F(Hik, FailingSdkCallsPrintTheirMessage) {
  struct Row {
    const char* call;
    const char* key;
    const char* properties;
    const char* console;
    const char* error;  // "" for a stream that ends normally
    bool handle_left;
  };
  const Row rows[] = {
      {"MV_CC_EnumDevices", nullptr, "", "[hikvision] Failed to enumerate devices\n",
       "No camera could be selected: none was found, or several were found and the \"camera\" "
       "property is not set (see the console)",
       false},
      {"MV_CC_CreateHandle", nullptr, "", "[hikvision] camera create handle failed. \n",
       "Could not connect to the camera", false},
      {"MV_CC_OpenDevice", nullptr, "", "[hikvision] Camera open call failed \n",
       "Could not connect to the camera", false},
      {"MV_CC_GetIntValue", "PayloadSize", "", "[hikvision] FAILED! getting payload size. \n",
       "Could not start the camera's acquisition", false},
      {"MV_CC_StartGrabbing", nullptr, "", "[hikvision] FAILED! to start image grab.\n",
       "Could not start the camera's acquisition", false},
      {"MV_CC_SetCommandValue", "TriggerSoftware", "continuous=false",
       "[hikvision] FAILED! setting trigger mode\n", "Could not trigger the camera by software",
       false},
      {"MV_CC_StopGrabbing", nullptr, "", "[hikvision] FAILED! to stop image grab.\n",
       "Could not stop the camera's acquisition", false},
      {"MV_CC_CloseDevice", nullptr, "", "[hikvision] camera close call failed. \n", "", false},
      {"MV_CC_DestroyHandle", nullptr, "", "[hikvision] camera destroy handle failed. \n", "",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    hiktest::reset_bench();
    camsim_fail_call(kMvs, row.call, row.key, static_cast<int>(MV_E_UNKNOW), 0, 1);
    hiktest::Run run;
    hiktest::run(
        std::string("hikcamsrc haldebug=1 num-buffers=2 ") + row.properties + " ! fakesink", &run);
    EXPECT_EQ(run.result.error, row.error);
    EXPECT_EQ(run.console, row.console);
    EXPECT_EQ(camsim_live_handles(kMvs), row.handle_left ? 1 : 0);
    // Nothing is held open: the next start gets the camera, and gives back
    // what the SDK refused before.
    hiktest::Run again;
    hiktest::run("hikcamsrc num-buffers=1 ! fakesink", &again);
    EXPECT_TRUE(again.result.eos) << again.result.error;
    EXPECT_EQ(camsim_live_handles(kMvs), 0);
  }
}

// The picture line of the camera docs, in-process: a camera frame as a PNG picture.
TEST_F(Hik, RgbFrameBecomesAPngPicture) {
  kstest::TempFile picture("", ".png");
  hiktest::Run run;
  hiktest::run(
      "hikcamsrc num-buffers=30 pixel-format=RGB8Packed ! videoconvert ! "
      "pngenc snapshot=true ! filesink location=" +
          picture.path(),
      &run);
  EXPECT_TRUE(run.result.eos) << run.result.error;
  std::FILE* file = std::fopen(picture.path().c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char head[24] = {};
  EXPECT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
  std::fclose(file);
  EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
  // IHDR: width and height, big-endian.
  auto be32 = [&](int at) {
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
           (uint32_t{head[at + 2]} << 8) | head[at + 3];
  };
  EXPECT_EQ(std::memcmp(head + 12, "IHDR", 4), 0);
  EXPECT_EQ(be32(16), 1440u);
  EXPECT_EQ(be32(20), 1080u);
}

// One flircamsrc and one hikcamsrc in one pipeline: each plugin drives its
// own camera through its own backend and record, at the same time.
TEST_F(Hik, BothCameraPluginsStreamInOnePipeline) {
  ASSERT_TRUE(hiktest::has_vendor_backend("flircamsrc", CAMERA_TYPE_FLIR))
      << "flircamsrc was built without its Spinnaker backend";
  camsim_reset(CAMSIM_SPINNAKER);
  camsim_set_virtual_time(CAMSIM_SPINNAKER, 1);
  GstElement* pipeline = gst_parse_launch(
      "flircamsrc num-buffers=5 ! fakesink name=flir signal-handoffs=true "
      "hikcamsrc num-buffers=5 ! fakesink name=hik signal-handoffs=true",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  int frames[2] = {0, 0};
  const char* sinks[2] = {"flir", "hik"};
  for (int i = 0; i < 2; ++i) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), sinks[i]);
    g_signal_connect(sink, "handoff",
                     G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                       ++*static_cast<int*>(count);
                     }),
                     &frames[i]);
    gst_object_unref(sink);
  }
  const kstest::RunResult result = kstest::run_pipeline(pipeline);
  gst_object_unref(pipeline);
  EXPECT_TRUE(result.eos) << result.error;
  EXPECT_EQ(frames[0], 5);
  EXPECT_EQ(frames[1], 5);
  EXPECT_EQ(calls_named("MV_CC_GetOneFrameTimeout").size(), 5u);
}

// The backend's frames as the element receives them: a fresh heap block of
// P + 2048 bytes each, owned by the caller.
class Frames : public hiktest::Opened {};

TEST_F(Frames, EachFrameIsAFreshHeapBlockOfPayloadPlusSlack) {
  ASSERT_TRUE(dev->start_acquisition(dev));
  const int64_t payload = hiktest::int_of("PayloadSize");
  uint32_t sizes[2] = {0, 0};
  const void* first = dev->get_one_frame(dev, &sizes[0]);
  const void* second = dev->get_one_frame(dev, &sizes[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (const void* block : {first, second}) {
    const size_t usable = malloc_usable_size(const_cast<void*>(block));
    EXPECT_GE(usable, static_cast<size_t>(payload) + 2048);
    EXPECT_LT(usable, static_cast<size_t>(payload) + 2048 + 4096);
  }
  EXPECT_EQ(sizes[0], payload);
  EXPECT_EQ(sizes[1], payload);
  // Two frames, two pictures: the counter in the corner differs.
  EXPECT_NE(std::memcmp(first, second, sizes[0]), 0);
  std::free(const_cast<void*>(first));
  std::free(const_cast<void*>(second));
  EXPECT_TRUE(dev->stop_acquisition(dev));
}

}  // namespace
