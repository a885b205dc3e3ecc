// Both camera plugins as GStreamer loads them, over their stand-in SDKs, as a
// production line uses them: a camera unplugged while streaming is told apart
// from a late frame, a camera is chosen by its serial number, a running
// device monitor hears of cameras plugged in and out, buffers carry the
// camera's frame numbers and timestamps and come from a pool, and a caps
// filter chooses what the properties leave open.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "camera_frame_meta.h"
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
  // A new instance resets the shared settings, not the device's serial: a
  // launch line built by comparing the two names it.
  GstElement* fresh = gst_element_factory_make(element(), nullptr);
  gchar* serial = nullptr;
  gchar* unset = nullptr;
  g_object_get(source, "serial", &serial, nullptr);
  g_object_get(fresh, "serial", &unset, nullptr);
  gst_object_unref(fresh);
  const std::string second = serial_of(sdk(), 1);
  EXPECT_EQ(std::string(serial != nullptr ? serial : ""), second);
  EXPECT_EQ(unset, nullptr);
  g_free(serial);
  g_free(unset);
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

// What a buffer carried, read back through the camera frame meta's header.
struct Seen {
  guint64 offset = 0;
  bool discont = false;
  bool numbered = false;
  guint64 number = 0;
  bool timed = false;
  GstClockTime timestamp = 0;
};

struct Recording {
  camsim_sdk sdk;
  int drop_after = -1;  // buffers, then the camera loses `drop` frames
  int drop = 0;
  std::vector<Seen> seen;
};

void record_buffer(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* recording = static_cast<Recording*>(data);
  Seen seen;
  seen.offset = GST_BUFFER_OFFSET(buffer);
  seen.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  if (const KsCameraFrameMeta* frame = ks_buffer_get_camera_frame_meta(buffer)) {
    seen.numbered = true;
    seen.number = frame->frame_number;
  }
  seen.timed = ks_buffer_get_camera_timestamp(buffer, &seen.timestamp);
  recording->seen.push_back(seen);
  if (static_cast<int>(recording->seen.size()) == recording->drop_after) {
    camsim_drop_frames(recording->sdk, 0, recording->drop);
  }
}

// Posted from the streaming thread, before the frame is pushed.
GstBusSyncReply keep_qos(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS) {
    GstFormat format = GST_FORMAT_UNDEFINED;
    guint64 processed = 0;
    guint64 dropped = 0;
    gst_message_parse_qos_stats(message, &format, &processed, &dropped);
    if (format == GST_FORMAT_BUFFERS) {
      static_cast<std::vector<std::pair<guint64, guint64>>*>(data)->push_back({processed, dropped});
    }
  }
  return GST_BUS_PASS;
}

// Runs "<element> num-buffers=N ! fakesink", recording every buffer and the
// QoS messages' buffer counts (processed, dropped).
kstest::RunResult run_recording(const CameraCase& camera, int buffers, Recording* recording,
                                std::vector<std::pair<guint64, guint64>>* qos) {
  GstElement* sink = nullptr;
  const std::string count = std::to_string(buffers);
  GstElement* pipeline =
      kstest::source_pipeline(camera.element, {{"num-buffers", count.c_str()}}, &sink);
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(record_buffer), recording);
  // Taken as posted: the bus drops what is pending when the pipeline stops.
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, keep_qos, qos, nullptr);
  kstest::RunResult result = kstest::run_pipeline(pipeline);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return result;
}

// Every buffer carries the camera's frame number and its timestamp on the
// camera's clock, which advances by one frame interval per frame.
TEST_P(Events, BuffersCarryTheCamerasFrameNumberAndTimestamp) {
  Recording recording{sdk(), -1, 0, {}};
  std::vector<std::pair<guint64, guint64>> qos;
  const kstest::RunResult result = run_recording(GetParam(), 5, &recording, &qos);
  EXPECT_TRUE(result.eos) << result.error;
  ASSERT_EQ(recording.seen.size(), 5u);
  for (size_t i = 0; i < recording.seen.size(); ++i) {
    SCOPED_TRACE(i);
    const Seen& seen = recording.seen[i];
    EXPECT_EQ(seen.offset, i);
    EXPECT_TRUE(seen.numbered);
    EXPECT_EQ(seen.number, i);
    EXPECT_TRUE(seen.timed);
    EXPECT_FALSE(seen.discont && i > 0);
    if (i < 2) continue;
    const GstClockTime step = seen.timestamp - recording.seen[i - 1].timestamp;
    EXPECT_EQ(step, recording.seen[1].timestamp - recording.seen[0].timestamp);
    EXPECT_GT(step, 0u);
  }
  EXPECT_TRUE(qos.empty());
}

// Frames the camera lost leave a gap in its numbers: the next buffer is a
// discontinuity and a QoS message counts them; offsets go on without a gap.
TEST_P(Events, AGapInTheFrameNumbersIsADiscontinuity) {
  Recording recording{sdk(), 2, 3, {}};
  std::vector<std::pair<guint64, guint64>> qos;
  const kstest::RunResult result = run_recording(GetParam(), 5, &recording, &qos);
  EXPECT_TRUE(result.eos) << result.error;
  ASSERT_EQ(recording.seen.size(), 5u);
  std::vector<guint64> numbers;
  std::vector<guint64> offsets;
  std::vector<bool> discont;
  for (const Seen& seen : recording.seen) {
    numbers.push_back(seen.number);
    offsets.push_back(seen.offset);
    discont.push_back(seen.discont);
  }
  EXPECT_EQ(numbers, (std::vector<guint64>{0, 1, 5, 6, 7}));
  EXPECT_EQ(offsets, (std::vector<guint64>{0, 1, 2, 3, 4}));
  EXPECT_EQ(std::vector<bool>(discont.begin() + 1, discont.end()),
            (std::vector<bool>{false, true, false, false}));
  // The lost frames' time passed on the camera's clock too.
  const GstClockTime interval = recording.seen[1].timestamp - recording.seen[0].timestamp;
  EXPECT_EQ(recording.seen[2].timestamp - recording.seen[1].timestamp, 4 * interval);
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].first, 3u);   // buffers processed, the one after the gap included
  EXPECT_EQ(qos[0].second, 3u);  // frames lost
}

struct Pooled {
  std::vector<GstBufferPool*> pools;
  std::vector<guint> pool_sizes;
  std::vector<GstBuffer*> buffers;  // compared only, never touched
  std::vector<gsize> sizes;
};

void record_pool(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* pooled = static_cast<Pooled*>(data);
  GstBufferPool* pool = buffer->pool;
  pooled->pools.push_back(pool);
  guint size = 0;
  if (pool != nullptr) {
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr);
    gst_structure_free(config);
  }
  pooled->pool_sizes.push_back(size);
  pooled->buffers.push_back(buffer);
  pooled->sizes.push_back(gst_buffer_get_size(buffer));
}

// Frames are copied into buffers of one pool sized to the frame: once the
// sink lets a buffer go, the next frame reuses it instead of allocating.
TEST_P(Events, FramesAreCopiedIntoPooledBuffers) {
  ASSERT_TRUE(camsim_set_int(sdk(), 0, "Width", 64));
  ASSERT_TRUE(camsim_set_int(sdk(), 0, "Height", 32));
  GstElement* sink = nullptr;
  GstElement* pipeline =
      kstest::source_pipeline(element(), {{"num-buffers", "30"}, {"pixel-format", "Mono8"}}, &sink);
  Pooled pooled;
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(record_pool), &pooled);
  const kstest::RunResult result = kstest::run_pipeline(pipeline);
  gst_object_unref(pipeline);
  EXPECT_TRUE(result.eos) << result.error;
  ASSERT_EQ(pooled.pools.size(), 30u);
  // MVS writes the frame straight into the buffer, which therefore has the
  // room the SDK asks for (the payload and 2048 bytes of slack) and is
  // trimmed to the frame: one copy per frame. Spinnaker lends its image, which
  // the element copies into a buffer of the frame's size.
  const guint room = sdk() == CAMSIM_MVS ? 64u * 32u + 2048u : 64u * 32u;
  for (size_t i = 0; i < pooled.pools.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(pooled.pools[i], nullptr);
    EXPECT_EQ(pooled.pools[i], pooled.pools[0]);
    EXPECT_EQ(pooled.pool_sizes[i], room);
    EXPECT_EQ(pooled.sizes[i], 64u * 32u);
  }
  std::vector<GstBuffer*> distinct = pooled.buffers;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // The pool keeps two ready; fakesink holds none.
  EXPECT_LE(distinct.size(), 3u);
}

// The first frame of a launch line ending in "fakesink name=sink".
kstest::FirstFrame first_frame_of(const std::string& launch) {
  kstest::FirstFrame frame;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  EXPECT_NE(pipeline, nullptr) << launch;
  if (pipeline == nullptr) return frame;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(kstest::keep_first_frame), &frame);
  gst_object_unref(sink);
  frame.run = kstest::run_pipeline(pipeline);
  gst_object_unref(pipeline);
  return frame;
}

// A caps filter's fixed format and size choose them when the properties
// leave them to the camera.
TEST_P(Events, ACapsFilterChoosesWhatThePropertiesLeaveOpen) {
  const kstest::FirstFrame frame =
      first_frame_of(std::string(element()) +
                     " num-buffers=2 ! video/x-raw,format=RGB,width=640,height=480 ! fakesink "
                     "name=sink");
  EXPECT_TRUE(frame.run.eos) << frame.run.error;
  EXPECT_EQ(frame.caps, "video/x-raw RGB");
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  EXPECT_EQ(frame.bytes, 640u * 480u * 3u);
  EXPECT_EQ(frame.run.warnings.size(), 0u);
}

// What the properties ask for wins; downstream refusing it hears why.
TEST_P(Events, RefusedCapsSayWhatTheCameraDeliversAndWhichPropertiesChooseIt) {
  const kstest::FirstFrame frame = first_frame_of(
      std::string(element()) +
      " num-buffers=2 pixel-format=Mono8 width=320 ! video/x-raw,format=RGB ! fakesink name=sink");
  EXPECT_FALSE(frame.seen);
  EXPECT_EQ(frame.run.error.rfind("The camera delivers video/x-raw, format=(string)GRAY8, "
                                  "width=(int)320, height=(int)1080",
                                  0),
            0u)
      << frame.run.error;
  EXPECT_NE(frame.run.error.find("which downstream does not accept; the properties "
                                 "pixel-format, width and height choose what the camera "
                                 "delivers"),
            std::string::npos)
      << frame.run.error;
  EXPECT_EQ(frame.run.error_domain, GST_CORE_ERROR);
  EXPECT_EQ(frame.run.error_code, GST_CORE_ERROR_NEGOTIATION);
}

INSTANTIATE_TEST_SUITE_P(Both, Events,
                         ::testing::Values(CameraCase{"flircamsrc", CAMSIM_SPINNAKER},
                                           CameraCase{"hikcamsrc", CAMSIM_MVS}),
                         [](const ::testing::TestParamInfo<CameraCase>& param) {
                           return std::string(param.param.element);
                         });

}  // namespace
