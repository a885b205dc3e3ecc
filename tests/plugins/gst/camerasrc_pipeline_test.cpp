// Both camera plugins as GStreamer loads them, over the simulated cameras of
// their stand-in SDKs on virtual time, in the pipelines users write: a file
// recorded from the camera lasts as long as its frames at the camera's rate.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camerasrc_test_support.h"
#include "camsim.h"
#include "gst_test_support.h"

namespace {

// Runs the two camera elements in real GStreamer pipelines and compares the outcome with what the
// camera simulators report. The fixture resets one simulator before a parameterized test and
// counts its open handles afterwards, so a test has to release its pipeline before it returns.
// Launch lines go through run_launch, which reduces a run to an error text; the recording test
// then reads its file back with avi_duration. The device tests gather a monitor's findings with
// monitor_devices, whose entries point into a list that the caller must keep and free. Tests that
// loop over rows reset the simulator again for each row.
struct CameraCase {
  const char* element;
  camsim_sdk sdk;
  const char* resulting_rate;  // the node the SDK's camera reports its rate in
};

void PrintTo(const CameraCase& camera, std::ostream* out) { *out << camera.element; }

class UserPipeline : public ::testing::TestWithParam<CameraCase> {
 protected:
  void SetUp() override {
    camsim_reset(GetParam().sdk);
    camsim_set_virtual_time(GetParam().sdk, 1);
  }
  void TearDown() override { EXPECT_EQ(camsim_live_handles(GetParam().sdk), 0); }

  double camera_rate() {
    // Stays 0 when the node cannot be read, so the caller's check for a rate above 0 stops the
    // test before it divides by it.
    double rate = 0;
    EXPECT_TRUE(
        camsim_get_float(GetParam().sdk, 0, GetParam().resulting_rate, &rate, nullptr, nullptr));
    return rate;
  }
};

// Runs a launch line to its end; empty when it ended with end of stream.
std::string run_launch(const std::string& launch) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  if (pipeline == nullptr) {
    std::string text = error != nullptr ? error->message : "no pipeline";
    g_clear_error(&error);
    return text;
  }
  // gst_parse_launch can return a pipeline and still set an error for a problem it could work
  // around, so the error is freed on this path as well.
  g_clear_error(&error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the first end-of-stream or error message. A null result means neither came within 60
  // seconds, and the run is then reported as a text instead of hanging the test.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string result = message == nullptr ? "no end of stream" : "";
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    result = failure->message;
    g_error_free(failure);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

// The duration a demuxer reads from an AVI file, GST_CLOCK_TIME_NONE when
// it cannot tell.
GstClockTime avi_duration(const std::string& path) {
  GstElement* pipeline =
      gst_parse_launch(("filesrc location=" + path + " ! avidemux ! fakesink").c_str(), nullptr);
  if (pipeline == nullptr) return GST_CLOCK_TIME_NONE;
  // PAUSED is enough: fakesink reaches it once a first buffer arrives, and by then the demuxer has
  // read the headers. The wait that follows is needed because the state change finishes on another
  // thread.
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  gst_element_get_state(pipeline, nullptr, nullptr, 20 * GST_SECOND);
  gint64 duration = -1;
  if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) duration = -1;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return duration >= 0 ? static_cast<GstClockTime>(duration) : GST_CLOCK_TIME_NONE;
}

TEST_P(UserPipeline, SixtyFramesLastSixtyFrameIntervals) {
  struct Row {
    const char* name;
    const char* settings;
  };
  // The camera's own rate at a reduced size, and a custom rate.
  const Row rows[] = {
      {"resulting rate", "width=320 height=240"},
      {"custom rate", "width=320 height=240 setfps=true fps=30.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camsim_reset(GetParam().sdk);
    camsim_set_virtual_time(GetParam().sdk, 1);
    kstest::TempFile file("", ".avi");
    const std::string launch =
        std::string(GetParam().element) + " num-buffers=60 " + "pixel-format=RGB8Packed " +
        row.settings + " ! videoconvert ! jpegenc ! avimux ! filesink location=" + file.path();
    ASSERT_EQ(run_launch(launch), "");
    // Read after the run and before the next row's reset, so the rate belongs to the settings just
    // recorded.
    const double rate = camera_rate();
    ASSERT_GT(rate, 0);
    const GstClockTime duration = avi_duration(file.path());
    ASSERT_NE(duration, GST_CLOCK_TIME_NONE);
    const double expected = 60.0 / rate;
    // At 30.5 frames per second, 60 frames last 60 / 30.5 = 1.967 s. One frame more or less would
    // shift that by about 0.033 s, far outside the 1 ms tolerance.
    EXPECT_NEAR(static_cast<double>(duration) / GST_SECOND, expected, 0.001);
  }
}

// The caps a downstream element sees carry the camera's rate as a fraction.
TEST_P(UserPipeline, CapsCarryTheCameraRate) {
  GstElement* pipeline = gst_parse_launch(
      (std::string(GetParam().element) +
       " name=camera num-buffers=1 width=320 height=240 setfps=true fps=30.5 ! fakesink")
          .c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  // The change to PAUSED may complete later because fakesink waits for a buffer, so an
  // asynchronous result is accepted and only outright failure ends the test.
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstElement* camera = gst_bin_get_by_name(GST_BIN(pipeline), "camera");
  GstPad* pad = gst_element_get_static_pad(camera, "src");
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  gint n = 0;
  gint d = 0;
  EXPECT_TRUE(gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d));
  // 30.5 is 61/2 as a reduced fraction; a rate rounded to whole frames would give 30/1 or 31/1.
  EXPECT_EQ(n, 61);
  EXPECT_EQ(d, 2);
  gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(camera);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Two elements of one plugin in one pipeline: the second to start finds the
// camera taken, whichever camera it names (the elements share one record).
TEST_P(UserPipeline, TwoElementsOfOnePluginCannotShareTheCamera) {
  struct Row {
    const char* name;
    const char* first;
    const char* second;
  };
  const Row rows[] = {
      {"same camera", "", ""},
      {"two cameras", "camera=0", "camera=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camsim_reset(GetParam().sdk);
    camsim_set_virtual_time(GetParam().sdk, 1);
    // Only the row that names camera ids needs a second camera; the simulator has one after a
    // reset.
    if (row.first[0] != '\0') {
      ASSERT_GE(camsim_add_camera(GetParam().sdk, CAMSIM_USB3, nullptr), 0);
    }
    const std::string element = GetParam().element;
    const std::string error =
        run_launch(element + " name=a num-buffers=5 " + row.first + " ! fakesink " + element +
                   " name=b num-buffers=5 " + row.second + " ! fakesink");
    // Either order of starting is accepted: the message names whichever element already holds the
    // camera.
    EXPECT_TRUE(error == "camera in use by a" || error == "camera in use by b") << error;
  }
}

// The devices a monitor filtered on "Video/Source" finds, from our providers.
struct Listed {
  std::string element;
  std::string serial;
  int index;
  // Borrowed from the list that monitor_devices hands back, so it is valid only until the caller
  // frees that list.
  GstDevice* device;
};

std::vector<Listed> monitor_devices(GstDeviceMonitor* monitor, GList** devices) {
  *devices = gst_device_monitor_get_devices(monitor);
  std::vector<Listed> out;
  for (GList* item = *devices; item != nullptr; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    GstStructure* properties = gst_device_get_properties(device);
    if (properties == nullptr) continue;
    const std::string kind = gst_structure_get_name(properties);
    const char* serial = gst_structure_get_string(properties, "device.serial");
    int index = -1;
    // Keeps devices whose structure is named after an element plus "-device" and that carry a
    // serial and an index. The suffix has 7 characters, so "flircamsrc-device" (17) yields its
    // first 10, "flircamsrc".
    if (kind.size() > 7 && kind.compare(kind.size() - 7, 7, "-device") == 0 && serial != nullptr &&
        gst_structure_get_int(properties, "device.index", &index)) {
      out.push_back({kind.substr(0, kind.size() - 7), serial, index, device});
    }
    // The structure is a copy owned by this loop and serial points into it, so it is freed only
    // after push_back has copied the text.
    gst_structure_free(properties);
  }
  return out;
}

std::string serial_of(camsim_sdk sdk, int camera) {
  camsim_device_info info;
  EXPECT_TRUE(camsim_camera_info(sdk, camera, &info));
  return info.serial;
}

// gst-device-monitor-1.0 Video/Source: every simulated camera of both SDKs,
// in the order of the "camera" ids, and a device makes a source of its camera.
TEST(DeviceMonitor, ListsEveryCameraOfBothSdks) {
  for (camsim_sdk sdk : {CAMSIM_SPINNAKER, CAMSIM_MVS}) {
    camsim_reset(sdk);
    camsim_set_virtual_time(sdk, 1);
  }
  ASSERT_GE(camsim_add_camera(CAMSIM_SPINNAKER, CAMSIM_USB3, nullptr), 0);
  ASSERT_GE(camsim_add_camera(CAMSIM_MVS, CAMSIM_GIGE, nullptr), 0);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = nullptr;
  const std::vector<Listed> listed = monitor_devices(monitor, &devices);
  std::vector<std::string> found;
  for (const Listed& camera : listed) {
    found.push_back(camera.element + " " + std::to_string(camera.index) + " " + camera.serial);
  }
  // Sorting makes the comparison independent of which provider reports first; the index and serial
  // within each string still tie an id to its camera.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "flircamsrc 0 " + serial_of(CAMSIM_SPINNAKER, 0),
      "flircamsrc 1 " + serial_of(CAMSIM_SPINNAKER, 1),
      "hikcamsrc 0 " + serial_of(CAMSIM_MVS, 0),
      "hikcamsrc 1 " + serial_of(CAMSIM_MVS, 1),
  };
  EXPECT_EQ(found, expected);

  for (const Listed& camera : listed) {
    // Camera 1 is the telling case: a device that failed to pass its index on could still appear
    // to work for camera 0. The frame counts below show which camera really streamed.
    if (camera.index != 1) continue;
    SCOPED_TRACE(camera.element);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_device_create_element(camera.device, nullptr);
    ASSERT_NE(source, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    // These elements declare num-buffers as a 64-bit integer, and g_object_set reads its variable
    // arguments by the property's type, so a plain int would have the wrong width.
    g_object_set(source, "num-buffers", G_GINT64_CONSTANT(3), nullptr);
    EXPECT_TRUE(kstest::run_pipeline(pipeline).eos);
    gst_object_unref(pipeline);
    const camsim_sdk sdk = camera.element == "flircamsrc" ? CAMSIM_SPINNAKER : CAMSIM_MVS;
    EXPECT_EQ(camsim_frames_delivered(sdk, 1), 3);
    EXPECT_EQ(camsim_frames_delivered(sdk, 0), 0);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  EXPECT_EQ(camsim_live_handles(CAMSIM_SPINNAKER), 0);
  EXPECT_EQ(camsim_live_handles(CAMSIM_MVS), 0);
}

// Listing while a camera streams: the camera is listed and keeps acquiring.
TEST_P(UserPipeline, ListingLeavesAStreamingCameraAlone) {
  GstElement* pipeline =
      gst_parse_launch((std::string(GetParam().element) + " ! fakesink").c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Waits until the pipeline really is in PLAYING, so that the listing below meets a camera in
  // use.
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 20 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = nullptr;
  size_t ours = 0;
  for (const Listed& camera : monitor_devices(monitor, &devices)) {
    // The monitor also reports the other plugin's cameras, whose simulator this fixture does not
    // reset, so only devices of the element under test are counted.
    ours += camera.element == GetParam().element;
  }
  EXPECT_EQ(ours, 1u);
  EXPECT_TRUE(camsim_is_acquiring(GetParam().sdk, 0));
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(
    Both, UserPipeline,
    ::testing::Values(CameraCase{"flircamsrc", CAMSIM_SPINNAKER, "AcquisitionResultingFrameRate"},
                      CameraCase{"hikcamsrc", CAMSIM_MVS, "ResultingFrameRate"}),
    [](const ::testing::TestParamInfo<CameraCase>& param) {
      // Becomes the suffix of the test name, where googletest accepts only letters, digits and
      // underscores.
      return std::string(param.param.element);
    });

}  // namespace
