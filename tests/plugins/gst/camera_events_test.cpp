// Both camera plugins as GStreamer loads them, over their stand-in SDKs: a
// camera unplugged while streaming is told apart from a late frame, a camera
// is chosen by its serial number, and a running device monitor hears of
// cameras plugged in and out.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camerasrc_test_support.h"
#include "camsim.h"

namespace {

struct CameraCase {
  const char* element;
  camsim_sdk sdk;
};

void PrintTo(const CameraCase& camera, std::ostream* out) { *out << camera.element; }

std::string serial_of(camsim_sdk sdk, int camera) {
  camsim_device_info info{};
  EXPECT_TRUE(camsim_camera_info(sdk, camera, &info));
  return info.serial;
}

std::string model_of(camsim_sdk sdk, int camera) {
  camsim_device_info info{};
  EXPECT_TRUE(camsim_camera_info(sdk, camera, &info));
  return info.model;
}

class Events : public ::testing::TestWithParam<CameraCase> {
 protected:
  void SetUp() override {
    camsim_reset(sdk());
    camsim_set_virtual_time(sdk(), 1);
  }
  void TearDown() override { EXPECT_EQ(camsim_live_handles(sdk()), 0); }
  camsim_sdk sdk() const { return GetParam().sdk; }
  const char* element() const { return GetParam().element; }
};

struct Unplug {
  camsim_sdk sdk;
  int after;  // buffers
  int seen = 0;
};

void unplug_after(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  auto* unplug = static_cast<Unplug*>(data);
  if (++unplug->seen == unplug->after) camsim_remove_camera(unplug->sdk, 0);
}

// "<element> ! fakesink" whose sink unplugs camera 0 after `after` buffers.
kstest::RunResult run_unplugging(const CameraCase& camera, const kstest::Properties& properties,
                                 int after, int* buffers) {
  GstElement* sink = nullptr;
  GstElement* pipeline = kstest::source_pipeline(camera.element, properties, &sink);
  Unplug unplug{camera.sdk, after};
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(unplug_after), &unplug);
  kstest::RunResult result = kstest::run_pipeline(pipeline);
  gst_object_unref(pipeline);
  *buffers = unplug.seen;
  return result;
}

TEST_P(Events, AnUnpluggedCameraEndsTheStreamSayingSo) {
  const std::string disconnected =
      "camera " + model_of(sdk(), 0) + " (serial " + serial_of(sdk(), 0) + ") disconnected";
  for (const char* mode : {"true", "false"}) {
    SCOPED_TRACE(std::string("continuous=") + mode);
    camsim_reset(sdk());
    camsim_set_virtual_time(sdk(), 1);
    int buffers = 0;
    const kstest::RunResult result =
        run_unplugging(GetParam(), {{"continuous", mode}}, 2, &buffers);
    EXPECT_FALSE(result.eos);
    EXPECT_EQ(result.error, disconnected);
    EXPECT_EQ(result.error_domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(result.error_code, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_EQ(buffers, 2);
  }
}

// A frame later than the time-out, from a camera still plugged in, stays a
// time-out: a slow trigger is no unplug.
TEST_P(Events, ALateFrameStaysATimeOut) {
  ASSERT_TRUE(camsim_set_frame_delay(sdk(), 0, 5000000, 1));
  const kstest::RunResult result = kstest::run_source(element(), {{"num-buffers", "3"}});
  EXPECT_EQ(result.error, "No frame from the camera within its time-out");
  EXPECT_EQ(result.error_domain, GST_RESOURCE_ERROR);
  EXPECT_EQ(result.error_code, GST_RESOURCE_ERROR_READ);
}

TEST_P(Events, TheSerialNumberChoosesTheCamera) {
  ASSERT_GE(camsim_add_camera(sdk(), CAMSIM_USB3, nullptr), 0);
  ASSERT_GE(camsim_add_camera(sdk(), CAMSIM_USB3, nullptr), 0);
  const std::string chosen = serial_of(sdk(), 2);
  // The serial number wins over the index.
  const kstest::RunResult result = kstest::run_source(
      element(), {{"serial", chosen.c_str()}, {"camera", "0"}, {"num-buffers", "3"}});
  EXPECT_TRUE(result.eos) << result.error;
  EXPECT_EQ(camsim_frames_delivered(sdk(), 2), 3);
  EXPECT_EQ(camsim_frames_delivered(sdk(), 0), 0);

  const kstest::RunResult unknown =
      kstest::run_source(element(), {{"serial", "NO-SUCH-1"}, {"num-buffers", "1"}});
  EXPECT_EQ(unknown.error, "No camera with serial number NO-SUCH-1: the cameras found have " +
                               serial_of(sdk(), 0) + ", " + serial_of(sdk(), 1) + ", " + chosen);
  EXPECT_EQ(unknown.error_code, GST_RESOURCE_ERROR_NOT_FOUND);
}

// The device's element names its camera by serial number, so it stays the
// same camera when another one is unplugged before it starts.
TEST_P(Events, ADeviceMakesASourceNamingItsSerial) {
  ASSERT_GE(camsim_add_camera(sdk(), CAMSIM_USB3, nullptr), 0);
  GstDeviceProvider* provider =
      gst_device_provider_factory_get_by_name((std::string(element()) + "deviceprovider").c_str());
  ASSERT_NE(provider, nullptr);
  GList* devices = gst_device_provider_get_devices(provider);
  ASSERT_EQ(g_list_length(devices), 2u);
  GstElement* source = gst_device_create_element(GST_DEVICE(g_list_nth_data(devices, 1)), "src");
  ASSERT_NE(source, nullptr);
  gchar* serial = nullptr;
  g_object_get(source, "serial", &serial, nullptr);
  const std::string second = serial_of(sdk(), 1);
  EXPECT_EQ(std::string(serial != nullptr ? serial : ""), second);
  g_free(serial);
  ASSERT_TRUE(camsim_remove_camera(sdk(), 0));
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
  ASSERT_TRUE(gst_element_link(source, sink));
  g_object_set(source, "num-buffers", G_GINT64_CONSTANT(2), nullptr);
  const kstest::RunResult result = kstest::run_pipeline(pipeline);
  EXPECT_TRUE(result.eos) << result.error;
  EXPECT_EQ(serial_of(sdk(), 0), second);
  EXPECT_EQ(camsim_frames_delivered(sdk(), 0), 2);
  gst_object_unref(pipeline);
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(provider);
}

// The next device message of `type` on the monitor's bus whose serial is
// `serial`; bounded generously, since the provider polls about once a second.
bool wait_device_message(GstBus* bus, GstMessageType type, const std::string& serial) {
  for (;;) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, type);
    if (message == nullptr) return false;
    GstDevice* device = nullptr;
    if (type == GST_MESSAGE_DEVICE_ADDED) {
      gst_message_parse_device_added(message, &device);
    } else {
      gst_message_parse_device_removed(message, &device);
    }
    GstStructure* properties = gst_device_get_properties(device);
    const char* listed =
        properties != nullptr ? gst_structure_get_string(properties, "device.serial") : nullptr;
    const bool match = listed != nullptr && serial == listed;
    if (properties != nullptr) gst_structure_free(properties);
    gst_object_unref(device);
    gst_message_unref(message);
    if (match) return true;
  }
}

TEST_P(Events, ARunningMonitorHearsCamerasComeAndGo) {
  ASSERT_GE(camsim_add_camera(sdk(), CAMSIM_USB3, nullptr), 0);
  const std::string first = serial_of(sdk(), 0);
  const std::string second = serial_of(sdk(), 1);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GstBus* bus = gst_device_monitor_get_bus(monitor);
  ASSERT_TRUE(gst_device_monitor_start(monitor));
  size_t ours = 0;
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* item = devices; item != nullptr; item = item->next) {
    GstStructure* properties = gst_device_get_properties(GST_DEVICE(item->data));
    if (properties == nullptr) continue;
    ours += std::string(gst_structure_get_name(properties)) == std::string(element()) + "-device";
    gst_structure_free(properties);
  }
  g_list_free_full(devices, gst_object_unref);
  EXPECT_EQ(ours, 2u);

  ASSERT_TRUE(camsim_remove_camera(sdk(), 1));
  EXPECT_TRUE(wait_device_message(bus, GST_MESSAGE_DEVICE_REMOVED, second));
  const int added = camsim_add_camera(sdk(), CAMSIM_GIGE, nullptr);
  ASSERT_GE(added, 0);
  EXPECT_TRUE(wait_device_message(bus, GST_MESSAGE_DEVICE_ADDED, serial_of(sdk(), added)));
  // Camera 0 moved nowhere: it was never removed.
  gst_device_monitor_stop(monitor);
  gst_object_unref(bus);
  gst_object_unref(monitor);
  EXPECT_EQ(serial_of(sdk(), 0), first);
}

INSTANTIATE_TEST_SUITE_P(Both, Events,
                         ::testing::Values(CameraCase{"flircamsrc", CAMSIM_SPINNAKER},
                                           CameraCase{"hikcamsrc", CAMSIM_MVS}),
                         [](const ::testing::TestParamInfo<CameraCase>& param) {
                           return std::string(param.param.element);
                         });

}  // namespace
