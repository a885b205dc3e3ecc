// The Spinnaker backend of "flircamsrc" against the Spinnaker stand-in: the
// plugin as GStreamer loads it from the plugin folder, in real pipelines, and
// its table (through the exported get_dev) where a pipeline cannot show the
// behaviour. The backend's console lines are caught through GLib's print
// handler.
#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SpinnakerC.h"
#include "camerasrc_test_support.h"
#include "camsim.h"
#include "gst_ksl_dev.h"

namespace {

// The tests check the backend at two levels. Flir runs the element in a pipeline or takes it alone
// to PAUSED, while FlirTable calls the function pointers of the camera_dev table that the plugin
// hands out. Both first arrange the simulated camera through camsim calls, then compare three
// records: the log of SDK calls, the node values held by the simulator, and the console text.
// Arrangements have to precede the start or open, because that is when the backend reads and
// writes the nodes. Outstanding images and live handles are counted at the end, so a test also
// fails when it leaves something open.
constexpr camsim_sdk kSpin = CAMSIM_SPINNAKER;
using kstest::Properties;
using kstest::set_properties;
using Lines = std::vector<std::string>;

// What g_print writes while alive; the streaming thread prints too.
class Console {
 public:
  // GLib's print handler is a plain function pointer without user data, so the lambda cannot
  // capture `this`. That is why the text and its mutex are static and not members: two Console
  // objects alive together would share one text.
  Console() {
    std::lock_guard<std::mutex> hold(mutex());
    // The static text outlives each Console, so lines of an earlier test are dropped before the
    // new handler can append to them.
    text().clear();
    old_ = g_set_print_handler([](const gchar* s) {
      std::lock_guard<std::mutex> printing(mutex());
      text() += s;
    });
  }
  // Puts back the handler that was installed before, so that printing after the test no longer
  // reaches the shared text.
  ~Console() { g_set_print_handler(old_); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Returns a copy made under the lock. Callers can search it at leisure while the streaming
  // thread goes on appending to the original.
  std::string str() const {
    std::lock_guard<std::mutex> hold(mutex());
    return text();
  }
  // A substring search: text before or after `part` does not matter. Tests that must prove nothing
  // else was printed compare str() as a whole instead.
  bool has(const std::string& part) const { return str().find(part) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex());
    text().clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& text() {
    static std::string t;
    return t;
  }
  GPrintFunc old_ = nullptr;
};

// Calls of the log with one of `names`, as camsim::describe writes them.
Lines calls_of(std::initializer_list<const char*> names) {
  Lines out;
  // The outer loop runs over the log, so the result keeps the order in which the calls were made,
  // whatever the order of `names`. The tests rely on this to prove sequences such as fetch,
  // release, fetch, release.
  for (const camsim_call& c : camsim::call_log(kSpin)) {
    for (const char* name : names) {
      // Whole names are compared, so asking for "spinCameraInit" does not bring in longer names
      // that begin the same way.
      if (std::strcmp(c.call, name) == 0) out.push_back(camsim::describe(c));
    }
  }
  return out;
}

// Every node write the camera took, as "Feature=value" (an enumeration by
// its entry name).
Lines writes() {
  Lines out;
  for (const camsim_call& c : camsim::call_log(kSpin)) {
    const std::string call = c.call;
    // Setters of these four kinds count as node writes. Commands go through spinCommandExecute and
    // are looked up with calls_of instead.
    if (call != "spinEnumerationSetIntValue" && call != "spinIntegerSetValue" &&
        call != "spinFloatSetValue" && call != "spinBooleanSetValue") {
      continue;
    }
    // A write the SDK refused is left out, so an empty result means that no write took effect, not
    // that none was tried. To prove that none was tried, look for the setter names with calls_of.
    if (c.result != SPINNAKER_ERR_SUCCESS) continue;
    // The detail is preferred when there is one, which yields "TriggerMode=Off" for an enumeration
    // where the value alone would give its number; other writes fall back to the value, as in
    // "Width=1440".
    out.push_back(std::string(c.key) + "=" + (c.detail[0] != '\0' ? c.detail : c.value));
  }
  return out;
}

// The writes to the given features, in order.
Lines writes_to(std::initializer_list<const char*> features) {
  Lines out;
  for (const std::string& w : writes()) {
    for (const char* f : features) {
      // The "=" belongs to the comparison so that a feature does not match a longer name: "Gain"
      // compares five characters, "Gain=", which accepts "Gain=12" and rejects "GainAuto=Off".
      if (w.compare(0, std::strlen(f) + 1, std::string(f) + "=") == 0) out.push_back(w);
    }
  }
  return out;
}

// Asks the simulator and not the plugin, so the answer is independent of the code under test. A
// failed lookup is recorded as a test failure and the function still returns, with -1 unless the
// call wrote something else.
int64_t camera_int(const char* name, int camera = 0) {
  int64_t v = -1;
  EXPECT_TRUE(camsim_get_int(kSpin, camera, name, &v, nullptr, nullptr, nullptr)) << name;
  return v;
}

double camera_float(const char* name) {
  double v = -1;
  EXPECT_TRUE(camsim_get_float(kSpin, 0, name, &v, nullptr, nullptr)) << name;
  return v;
}

std::string camera_enum(const char* name) {
  char entry[64] = "";
  EXPECT_TRUE(camsim_get_enum(kSpin, 0, name, entry, sizeof entry, nullptr)) << name;
  return entry;
}

std::string serial_of(int camera) {
  camsim_device_info info{};
  EXPECT_TRUE(camsim_camera_info(kSpin, camera, &info));
  return info.serial;
}

// Every test starts from the default bench on virtual time, and ends with
// everything given back to the SDK.
class Flir : public ::testing::Test {
 protected:
  // The reset comes first, since the settings after it must apply to the fresh bench. Tests that
  // reset again and then go on to take frames switch virtual time on once more themselves.
  void SetUp() override {
    camsim_reset(kSpin);
    camsim_set_virtual_time(kSpin, 1);
    camsim_set_call_log(kSpin, 1);  // kept by the resets the tests make
  }
  void TearDown() override {
    // An element still in PAUSED holds the camera and the system open, so it is stopped before the
    // counts below are taken. Tests that call start() once can therefore leave the stopping to
    // this place.
    if (element_ != nullptr) stop();
    EXPECT_EQ(camsim_images_outstanding(kSpin), 0);
    EXPECT_EQ(camsim_live_handles(kSpin), 0);
  }

  // "flircamsrc ! fakesink" run to its end.
  kstest::RunResult run(const Properties& properties) {
    // The pipeline is gone when this returns and `element_` stays null, so string_property() and
    // caps() are for tests that use start(), not for those that use run().
    return kstest::run_source("flircamsrc", properties);
  }

  // The element alone taken to PAUSED: start has configured the camera.
  bool start(const Properties& properties) {
    // Overwrites `element_`, so a test that starts several times has to call stop() in between, or
    // the earlier element is lost with its camera open.
    element_ = gst_element_factory_make("flircamsrc", nullptr);
    set_properties(element_, properties);
    // Everything but an outright failure counts as started, because a source may answer with a
    // success, an asynchronous change or no preroll. After a failure `element_` is still set, and
    // TearDown cleans it up.
    return gst_element_set_state(element_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  }
  void stop() {
    // GStreamer requires an element to be in NULL before its last reference goes. The state change
    // also makes the element let go of the camera, which the handle count in TearDown depends on.
    gst_element_set_state(element_, GST_STATE_NULL);
    gst_object_unref(element_);
    // A null pointer tells TearDown that there is nothing left to stop.
    element_ = nullptr;
  }
  std::string string_property(const char* name) {
    gchar* value = nullptr;
    g_object_get(element_, name, &value, nullptr);
    // g_object_get hands out an allocated copy, or null for an unset string. Null becomes
    // "(null)", since a std::string must not be built from a null pointer; the copy is freed
    // below, where g_free accepts null as well.
    std::string out = value != nullptr ? value : "(null)";
    g_free(value);
    return out;
  }
  std::string caps() {
    GstPad* pad = gst_element_get_static_pad(element_, "src");
    // The element has no peer here, so there are no negotiated caps to read. The query asks what
    // the pad can offer now, which after start() reflects the configured camera.
    GstCaps* c = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    gchar* text = gst_caps_to_string(c);
    std::string out = text;
    g_free(text);
    gst_caps_unref(c);
    return out;
  }

  // As a member it exists before SetUp and outlives TearDown, so the capture covers the start, the
  // run and the closing of the camera.
  Console console;
  GstElement* element_ = nullptr;
};

// --- Choosing the camera ---

TEST_F(Flir, NoCameraFailsTheStartAndGivesTheSystemBack) {
  camsim_remove_all_cameras(kSpin);
  kstest::RunResult result = run({{"haldebug", "1"}});
  EXPECT_EQ(result.error, "No camera found");
  // The count and the complaint are searched for as one string, which also proves that nothing was
  // printed between them.
  EXPECT_TRUE(console.has("Number of cameras detected: 0\n\n[flir] Not enough cameras!\n"))
      << console.str();
  // The list is cleared and destroyed before the system is released. The order is part of the
  // check, and each call must appear exactly once with result 0.
  EXPECT_EQ(calls_of({"spinCameraListClear", "spinCameraListDestroy", "spinSystemReleaseInstance"}),
            (Lines{"spinCameraListClear() = 0", "spinCameraListDestroy() = 0",
                   "spinSystemReleaseInstance() = 0"}));
}

TEST_F(Flir, TwoCamerasNeedTheCameraPropertyAndAnIdInRange) {
  // The default bench has camera 0; the added one must get index 1, because the rows below name
  // the cameras by index.
  ASSERT_EQ(camsim_add_camera(kSpin, CAMSIM_USB3, nullptr), 1);
  // The head of the listing with the whole block of camera 0. It is appended to the row's message,
  // so the listing has to follow the complaint directly; camera 1 is then checked by its own
  // heading and first line.
  const std::string listing =
      "Detected devices list\n=======================\n\n"
      "============= Camera Device 0 ============\n"
      "[flir] DeviceID: " +
      serial_of(0) + "\n[flir] DeviceSerialNumber: " + serial_of(0) + "\n";
  struct Row {
    const char* camera;  // nullptr: not set
    bool eos;
    const char* message;  // console line the choice prints, nullptr for none
    int64_t frames[2];    // frames camera 0 and 1 deliver
  };
  // Ids count from zero. With two cameras, "1" is the highest valid id and "2" the first one out
  // of range; leaving the property unset fails too, since the backend does not choose between
  // cameras by itself.
  const Row rows[] = {
      {nullptr, false, "[flir] multiple cameras found. please specify camera id\n\n", {0, 0}},
      {"1", true, nullptr, {0, 2}},
      {"2", false, "[flir] invalid camera id passed\n\n", {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.camera != nullptr ? row.camera : "unset");
    console.clear();
    camsim_log_clear(kSpin);
    // The rows share one bench without a reset, so the frame counters are compared as differences.
    // For camera id "1" and two buffers, camera 0 must gain 0 frames and camera 1 exactly 2.
    const int64_t before[2] = {camsim_frames_delivered(kSpin, 0),
                               camsim_frames_delivered(kSpin, 1)};
    Properties properties = {{"haldebug", "4"}, {"num-buffers", "2"}};
    if (row.camera != nullptr) properties.push_back({"camera", row.camera});
    kstest::RunResult result = run(properties);
    EXPECT_EQ(result.eos, row.eos) << result.error;
    const std::string out = console.str();
    EXPECT_NE(out.find("Number of cameras detected: 2\n\n"), std::string::npos);
    if (row.message != nullptr) {
      EXPECT_NE(out.find(std::string(row.message) + listing), std::string::npos) << out;
      EXPECT_NE(out.find("============= Camera Device 1 ============\n[flir] DeviceID: " +
                         serial_of(1) + "\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out.find("Detected devices list"), std::string::npos) << out;
      // The chosen camera is the one taken from the list and opened.
      EXPECT_EQ(calls_of({"spinCameraInit"}),
                (Lines{"spinCameraInit() = 0 [" + serial_of(1) + "]"}));
    }
    EXPECT_EQ(camsim_frames_delivered(kSpin, 0) - before[0], row.frames[0]);
    EXPECT_EQ(camsim_frames_delivered(kSpin, 1) - before[1], row.frames[1]);
    // Counted after each row and not just in TearDown, so that a leak is reported with the row
    // that caused it, the failing starts included.
    EXPECT_EQ(camsim_live_handles(kSpin), 0);
  }
}

// --- Frames ---

// The bytes of every buffer that reaches the sink, taken on the streaming
// thread.
struct Frames {
  // Guards `bytes`, which the streaming thread fills and the test thread reads.
  std::mutex mutex;
  std::vector<std::vector<guint8>> bytes;

  static void handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
    auto* frames = static_cast<Frames*>(self);
    // The buffer is only lent for the duration of the signal, so its content is copied. The copy
    // is made before the lock is taken, which keeps the locked part down to moving the finished
    // vector.
    std::vector<guint8> copy(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, copy.data(), copy.size());
    std::lock_guard<std::mutex> hold(frames->mutex);
    frames->bytes.push_back(std::move(copy));
  }
};

TEST_F(Flir, EveryFrameIsCopiedOutAndItsImageReleasedOnce) {
  GstElement* pipeline = gst_parse_launch(
      "flircamsrc num-buffers=3 width=320 height=240 ! fakesink name=sink signal-handoffs=true",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  // gst_bin_get_by_name returns a reference of its own. It is given back once the signal is
  // connected, and the pipeline keeps the sink alive from then on.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  Frames received;
  g_signal_connect(sink, "handoff", G_CALLBACK(Frames::handoff), &received);
  gst_object_unref(sink);
  EXPECT_TRUE(kstest::run_pipeline(pipeline).eos);
  // The pipeline goes before `received` does, so the handler can no longer be called with a
  // pointer to a dead object.
  gst_object_unref(pipeline);

  std::lock_guard<std::mutex> hold(received.mutex);
  const auto& frames = received.bytes;
  ASSERT_EQ(frames.size(), 3u);
  // One byte per pixel gives 320 * 240 = 76800 bytes. A size setting that did not reach the camera
  // would show up here as a larger buffer.
  for (const auto& bytes : frames) EXPECT_EQ(bytes.size(), 320u * 240u);  // BayerRG8
  // The pattern moves and the counter counts: no two frames are alike.
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[1], frames[2]);
  // Fetches and releases must alternate strictly: each image goes back before the next one is
  // requested, so at no time are two images held. The 1000 is the time limit passed to every
  // fetch.
  EXPECT_EQ(
      calls_of({"spinCameraGetNextImageEx", "spinImageRelease"}),
      (Lines{"spinCameraGetNextImageEx(, 1000) = 0 [frame 0]", "spinImageRelease() = 0 [frame 0]",
             "spinCameraGetNextImageEx(, 1000) = 0 [frame 1]", "spinImageRelease() = 0 [frame 1]",
             "spinCameraGetNextImageEx(, 1000) = 0 [frame 2]",
             "spinImageRelease() = 0 [frame 2]"}));
  EXPECT_EQ(calls_of({"spinCameraBeginAcquisition", "spinCameraEndAcquisition"}),
            (Lines{"spinCameraBeginAcquisition() = 0", "spinCameraEndAcquisition() = 0"}));
}

TEST_F(Flir, AFrameLaterThanASecondEndsTheStream) {
  // The delay lies far beyond the limit of the fetch call, so the first frame cannot arrive in
  // time.
  camsim_set_frame_delay(kSpin, 0, 2000000, -1);
  kstest::RunResult result = run({{"haldebug", "1"}, {"num-buffers", "3"}});
  EXPECT_EQ(result.error, "No frame from the camera within its time-out");
  EXPECT_TRUE(console.has("[flir] Unable to get next image. Non-fatal error -1011...\n\n"))
      << console.str();
  // A single fetch in the log shows that the backend does not try again: the first time-out ends
  // the stream, even though its console line calls the error non-fatal.
  EXPECT_EQ(calls_of({"spinCameraGetNextImageEx"}),
            (Lines{"spinCameraGetNextImageEx(, 1000) = -1011"}));
}

TEST_F(Flir, AnIncompleteImageIsReleasedAndNotDelivered) {
  camsim_set_incomplete_frames(kSpin, 0, 1);
  kstest::RunResult result = run({{"haldebug", "1"}, {"num-buffers", "3"}});
  EXPECT_EQ(result.error, "No frame from the camera within its time-out");
  EXPECT_TRUE(console.has("[flir] Image incomplete with image status 9...\n")) << console.str();
  // The fetch itself succeeds with result 0, so completeness has to be asked for separately. The
  // missing spinImageGetData shows that the bytes of such an image are not touched, and the
  // release shows that it goes back nonetheless.
  EXPECT_EQ(calls_of({"spinCameraGetNextImageEx", "spinImageRelease", "spinImageGetData"}),
            (Lines{"spinCameraGetNextImageEx(, 1000) = 0 [incomplete frame 0]",
                   "spinImageRelease() = 0 [frame 0]"}));
}

// --- Trigger mode ---

TEST_F(Flir, TriggeredBySoftwareSwitchesTheTriggerOnLastAndTriggersEveryFrame) {
  kstest::RunResult result = run({{"continuous", "false"},
                                  {"triggerselector", "FrameStart"},
                                  {"triggersource", "Software"},
                                  {"num-buffers", "3"}});
  EXPECT_TRUE(result.eos) << result.error;
  // The trigger is off while selector and source change and goes on as the last step. If one of
  // the steps before it fails, the camera is therefore left with its trigger off.
  EXPECT_EQ(writes_to({"TriggerMode", "TriggerSelector", "TriggerSource"}),
            (Lines{"TriggerMode=Off", "TriggerSelector=FrameStart", "TriggerSource=Software",
                   "TriggerMode=On"}));
  Lines frame_calls;
  for (const std::string& call : calls_of({"spinCommandExecute", "spinCameraGetNextImageEx"})) {
    // Cuts each entry at the parenthesis, for example "spinCommandExecute(TriggerSoftware) = 0" to
    // "spinCommandExecute". Just the sequence is compared here: one command before each of the
    // three fetches, after the one from connecting.
    frame_calls.push_back(call.substr(0, call.find('(')));
  }
  // The first command is the AcquisitionStop of the connection.
  EXPECT_EQ(frame_calls,
            (Lines{"spinCommandExecute", "spinCommandExecute", "spinCameraGetNextImageEx",
                   "spinCommandExecute", "spinCameraGetNextImageEx", "spinCommandExecute",
                   "spinCameraGetNextImageEx"}));
  // The comparison above cannot tell commands apart once their arguments are cut off. This count
  // proves that three of the four were software triggers.
  EXPECT_EQ(camsim_command_count(kSpin, 0, "TriggerSoftware"), 3);
  EXPECT_EQ(camsim_frames_delivered(kSpin, 0), 3);
}

TEST_F(Flir, TriggeredByALineWaitsForItWithoutSoftwareTriggers) {
  kstest::RunResult result =
      run({{"continuous", "false"}, {"triggersource", "Line1"}, {"num-buffers", "3"}});
  // Nothing drives Line1 in this test, so the time-out is the expected end. It shows that the
  // backend really waits for the line and does not help itself with a software trigger.
  EXPECT_EQ(result.error, "No frame from the camera within its time-out");
  EXPECT_EQ(camera_enum("TriggerSource"), "Line1");
  EXPECT_EQ(camera_enum("TriggerMode"), "On");
  EXPECT_EQ(camsim_command_count(kSpin, 0, "TriggerSoftware"), 0);
}

TEST_F(Flir, ContinuousModeSetsTheAcquisitionModeAndSwitchesTheTriggerOff) {
  // The trigger starts out on, so the camera is really in the state that continuous mode has to
  // undo. Starting without any property also shows that continuous is the element's default.
  camsim_set_enum(kSpin, 0, "TriggerMode", "On");
  ASSERT_TRUE(start({}));
  EXPECT_EQ(writes_to({"AcquisitionMode", "TriggerMode"}),
            (Lines{"AcquisitionMode=Continuous", "TriggerMode=Off"}));
}

// --- Settings ---

TEST_F(Flir, AWidthAboveTheMaximumIsRefusedAndTheMaximumWritten) {
  struct Row {
    const char* width;
    int64_t camera_width;
    Lines width_writes;
  };
  // 1440 is the largest width, so 1448 is just beyond it and 1440 just within. The camera is set
  // to 640 beforehand: a refused value leaves 640 in place, whereas a clamped one would show up as
  // 1440.
  const Row rows[] = {
      {"1448", 640, {}},
      {"1440", 1440, {"Width=1440"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    camsim_reset(kSpin);
    camsim_set_virtual_time(kSpin, 1);
    ASSERT_TRUE(camsim_set_int(kSpin, 0, "Width", 640));
    ASSERT_TRUE(start({{"width", row.width}}));
    EXPECT_EQ(camera_int("Width"), row.camera_width);
    EXPECT_EQ(writes_to({"Width"}), row.width_writes);
    stop();
  }
}

// The caps describe the bytes the camera delivers, also when it refused or
// adjusted the size or format asked for.
TEST_F(Flir, TheCapsDescribeTheFramesTheCameraDelivers) {
  struct Row {
    kstest::Properties properties;
    int width;
    int height;
    const char* caps;
  };
  // In the binning row the maximum shrinks to 1440 / 2 = 720 by 1080 / 2 = 540, so the full size
  // asked for no longer fits. Mono16 does not take effect and the caps stay 8-bit Bayer. In the
  // last row RGB is accepted but the width 1001 is not, which leaves 1440 * 1080 * 3 = 4665600
  // bytes per frame.
  const Row rows[] = {
      {{{"width", "2000"}, {"height", "3000"}}, 1440, 1080, "video/x-bayer rggb"},
      {{{"binningh", "2"}, {"binningv", "2"}, {"width", "1440"}, {"height", "1080"}},
       720,
       540,
       "video/x-bayer rggb"},
      {{{"pixel-format", "Mono16"}}, 1440, 1080, "video/x-bayer rggb"},
      {{{"pixel-format", "RGB8Packed"}, {"width", "1001"}}, 1440, 1080, "video/x-raw RGB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caps + std::string(" ") + std::to_string(row.width));
    camsim_reset(kSpin);
    camsim_set_virtual_time(kSpin, 1);
    // The ASSERT inside this helper returns from the helper alone, so a row without a frame does
    // not keep the later rows from running.
    kstest::expect_frame_as_announced("flircamsrc", row.properties, row.width, row.height,
                                      row.caps);
  }
}

TEST_F(Flir, SettingsWriteWhatTheyDependOnFirst) {
  struct Row {
    const char* name;
    Properties properties;
    std::initializer_list<const char*> features;
    Lines expected;
  };
  const Row rows[] = {
      {"binning",
       {{"binningh", "2"}, {"binningv", "2"}},
       {"BinningSelector", "BinningHorizontal", "BinningVertical"},
       {"BinningSelector=All", "BinningHorizontal=2", "BinningSelector=All", "BinningVertical=2"}},
      {"exposure",
       {{"autoexposure", "Off"}, {"exposure", "5000"}},
       {"ExposureAuto", "ExposureMode", "ExposureTime"},
       {"ExposureAuto=Off", "ExposureMode=Timed", "ExposureTime=5000"}},
      {"gamma", {{"gamma", "2.5"}}, {"GammaEnable", "Gamma"}, {"GammaEnable=true", "Gamma=2.5"}},
      {"gain",
       {{"autogain", "Off"}, {"gain", "12"}},
       {"GainAuto", "Gain"},
       {"GainAuto=Off", "Gain=12"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camsim_reset(kSpin);
    camsim_set_virtual_time(kSpin, 1);
    // Not the entry the binning setters select, so that their write shows.
    camsim_set_enum(kSpin, 0, "BinningSelector", "Sensor");
    ASSERT_TRUE(start(row.properties));
    EXPECT_EQ(writes_to(row.features), row.expected);
    stop();
  }
  // Binning keeps the field of view, and the caps carry the binned size.
  ASSERT_TRUE(start({{"binningh", "2"}, {"binningv", "2"}}));
  EXPECT_EQ(caps(),
            "video/x-bayer, format=(string)rggb, width=(int)720, height=(int)540, "
            "framerate=(fraction)226/1");
}

TEST_F(Flir, TheFrameRateEnableFallsBackToTheOlderFeatureName) {
  // The access flags lack CAMSIM_PRESENT, which hides the usual name, while the older spelling
  // below is given all four flags. Together they imitate a camera that knows just the older name.
  ASSERT_TRUE(camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionFrameRateEnable",
                                     CAMSIM_AVAILABLE | CAMSIM_READABLE | CAMSIM_WRITABLE));
  ASSERT_TRUE(camsim_set_node_access(
      kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionFrameRateEnabled",
      CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE | CAMSIM_WRITABLE));
  ASSERT_TRUE(start({{"setfps", "true"}, {"fps", "30"}}));
  EXPECT_EQ(writes_to({"AcquisitionFrameRateAuto", "AcquisitionFrameRateEnabled",
                       "AcquisitionFrameRate"}),
            (Lines{"AcquisitionFrameRateAuto=Off", "AcquisitionFrameRateEnabled=true",
                   "AcquisitionFrameRate=30"}));
  EXPECT_EQ(camera_float("AcquisitionFrameRate"), 30.0);
  double fps = 0;
  g_object_get(element_, "fps", &fps, nullptr);
  // The property holds the rate the camera reports as resulting, which can differ slightly from
  // the requested 30. Hence a tolerance here and exact equality with the camera's own value below.
  EXPECT_NEAR(fps, 30.0, 0.01);
  EXPECT_EQ(fps, camera_float("AcquisitionResultingFrameRate"));
}

TEST_F(Flir, ARateAboveTheMaximumIsRefusedAndTheResultingRateStored) {
  ASSERT_TRUE(start({{"setfps", "true"}, {"fps", "1000"}}));
  // The rate of 1000 is not written at all, neither as it is nor reduced to the maximum.
  EXPECT_EQ(writes_to({"AcquisitionFrameRate"}), Lines{});
  double fps = 0;
  g_object_get(element_, "fps", &fps, nullptr);
  // The requested 1000 must not survive in the property. It is replaced by what the camera really
  // achieves, which the bounds place strictly between 100 and 1000.
  EXPECT_GT(fps, 100.0);
  EXPECT_LT(fps, 1000.0);
  EXPECT_DOUBLE_EQ(fps, camera_float("AcquisitionResultingFrameRate"));
}

TEST_F(Flir, AnEntryTheCameraDoesNotOfferListsTheEntries) {
  // Makes a known entry unavailable, which is a different case from an entry name that the camera
  // does not have.
  ASSERT_TRUE(camsim_set_enum_entry_available(kSpin, 0, "PixelFormat", "Mono8", 0));
  ASSERT_TRUE(start({{"haldebug", "1"}, {"pixel-format", "Mono8"}}));
  std::string expected = "[flir] Unable to get entry (Mono8 entry retrieval failed).\n\n";
  const int entries = camsim_enum_entry_count(kSpin, 0, "PixelFormat");
  expected += "[flir] Number of entries = " + std::to_string(entries) + "\n";
  // The expected list is built from the simulator's own entries, so it follows changes to the
  // bench. Printed numbers start at one: index 0 appears as "[1]".
  for (int i = 0; i < entries; ++i) {
    char name[64] = "";
    camsim_enum_entry(kSpin, 0, "PixelFormat", i, name, sizeof name, nullptr, nullptr);
    expected += "[flir] [" + std::to_string(i + 1) + "] " + name + "\n";
  }
  expected += "[flir] FAILED to set PixelFormat Mono8\n";
  EXPECT_TRUE(console.has(expected)) << console.str();
  // The camera keeps its earlier format, and the start above still succeeded: a refused format is
  // reported but does not stop the element.
  EXPECT_EQ(camera_enum("PixelFormat"), "BayerRG8");
}

// At print level 0 the console stays silent; the bus says what was refused,
// what the camera keeps and, for an enumeration, what it offers (the entries
// available now), once per start.
TEST_F(Flir, RefusedSettingsAreWarningsOnTheBus) {
  ASSERT_TRUE(camsim_set_enum_entry_available(kSpin, 0, "PixelFormat", "Mono8", 0));
  std::string offered;
  const int entries = camsim_enum_entry_count(kSpin, 0, "PixelFormat");
  for (int i = 0; i < entries; ++i) {
    char name[64] = "";
    int available = 0;
    camsim_enum_entry(kSpin, 0, "PixelFormat", i, name, sizeof name, nullptr, &available);
    if (available == 0) continue;
    offered += (offered.empty() ? "" : ", ") + std::string(name);
  }
  ASSERT_EQ(offered.find("Mono8"), std::string::npos);
  const kstest::RunResult result =
      run({{"num-buffers", "3"}, {"pixel-format", "RGB8"}, {"width", "5000"}, {"gamma", "9"}});
  EXPECT_TRUE(result.eos) << result.error;
  EXPECT_FALSE(console.has("[flir]")) << console.str();
  Lines texts;
  for (const kstest::Warning& w : result.warnings) texts.push_back(w.text);
  EXPECT_EQ(texts, (Lines{"The camera did not take width=5000; in force: 1440",
                          "The camera did not take pixel-format=RGB8; in force: BayerRG8; the "
                          "camera offers: " +
                              offered,
                          "The camera did not take gamma=9; in force: 1"}));
}

TEST_F(Flir, ThePixelFormatOfTheCameraIsReadBack) {
  ASSERT_TRUE(camsim_set_enum(kSpin, 0, "PixelFormat", "Mono8"));
  ASSERT_TRUE(start({}));
  EXPECT_EQ(string_property("pixel-format"), "Mono8");
  EXPECT_EQ(caps(),
            "video/x-raw, format=(string)GRAY8, width=(int)1440, height=(int)1080, "
            "framerate=(fraction)226/1");
}

// --- Console ---

TEST_F(Flir, PrintLevelsGateTheMessages) {
  // One start that prints at every threshold: an unknown format (1), an
  // unreadable resulting rate (3), progress (4), and the camera count (always).
  const char* always = "Number of cameras detected: 1\n\n";
  const char* failure = "[flir] FAILED to set PixelFormat Foo\n";
  const char* detail = "[flir] Unable to retrieve resulting FPS\n";
  const char* progress = "[flir] Spinnaker library version: 3.2.0.62\n\n";
  struct Row {
    const char* level;
    bool failure, detail, progress;
  };
  // A message is printed when haldebug is at least its own level. Level 3 therefore brings the
  // messages of levels 1 and 3 but not the version line of level 4.
  const Row rows[] = {
      {"0", false, false, false},
      {"1", true, false, false},
      {"3", true, true, false},
      {"4", true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    camsim_reset(kSpin);
    // Present and available but without the readable flag, so the query for the resulting rate
    // fails and its level 3 message is triggered.
    camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionResultingFrameRate",
                           CAMSIM_PRESENT | CAMSIM_AVAILABLE);
    console.clear();
    ASSERT_TRUE(start(
        {{"haldebug", row.level}, {"pixel-format", "Foo"}, {"setfps", "true"}, {"fps", "30"}}));
    const std::string out = console.str();
    EXPECT_NE(out.find(always), std::string::npos) << out;
    EXPECT_EQ(out.find(failure) != std::string::npos, row.failure) << out;
    EXPECT_EQ(out.find(detail) != std::string::npos, row.detail) << out;
    EXPECT_EQ(out.find(progress) != std::string::npos, row.progress) << out;
    if (std::string(row.level) == "0") {
      // Backend messages carry the "[flir]" prefix, the camera count does not. At level 0 the
      // count is still printed, so the prefix is what has to be absent.
      EXPECT_EQ(out.find("[flir]"), std::string::npos) << out;
    }
    // The rate falls back to the requested one when the resulting cannot be read.
    double fps = 0;
    g_object_get(element_, "fps", &fps, nullptr);
    EXPECT_DOUBLE_EQ(fps, 30.0);
    stop();
  }
}

TEST_F(Flir, FailedSettingsNameTheOperationAndTheValue) {
  struct Row {
    Properties properties;
    const char* message;
  };
  const Row rows[] = {
      {{{"autoexposure", "Sometimes"}},
       "[flir] flir_set_camera_auto_exposure: FAILED! setting exposure auto to Sometimes\n"},
      {{{"continuous", "false"}, {"triggerselector", "LineStart"}},
       "[flir] flir_set_camera_mode: FAILED! setting trigger selector to LineStart\n"},
      {{{"continuous", "false"}, {"triggersource", "Line9"}},
       "[flir] flir_set_camera_mode: FAILED! setting trigger source to Line9\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    console.clear();
    Properties properties = row.properties;
    properties.push_back({"haldebug", "1"});
    // The start is expected to succeed in each row: a setting that fails is reported and the
    // element goes on.
    ASSERT_TRUE(start(properties));
    // The first line comes from the shared enumeration writer, whose text says "pixel format"
    // whatever the feature is. The line right after it names the real operation and value, so the
    // two are searched for as one string.
    EXPECT_TRUE(
        console.has("[flir] Unable to set pixel format (enum entry retrieval). Aborting "
                    "with error -1007...\n\n" +
                    std::string(row.message)))
        << console.str();
    stop();
  }
  // Triggered mode stops at the failed step: the trigger stays off.
  EXPECT_EQ(camera_enum("TriggerMode"), "Off");
}

// --- The table, driven directly ---

// The plugin's own table, through the get_dev it exports.
camera_dev* flir_table() {
  GstPlugin* plugin = gst_plugin_load_by_name("flircamsrc");
  EXPECT_NE(plugin, nullptr);
  // RTLD_NOLOAD yields a handle only if the library is already loaded. That guarantees the very
  // instance GStreamer uses, with its static state, and not a second copy.
  void* handle = dlopen(gst_plugin_get_filename(plugin), RTLD_NOW | RTLD_NOLOAD);
  gst_object_unref(plugin);
  EXPECT_NE(handle, nullptr);
  auto get = reinterpret_cast<camera_dev* (*)(unsigned char)>(dlsym(handle, "get_dev"));
  // Gives back just the reference taken by dlopen above. The library stays loaded through the
  // loader's own reference, so the function pointer remains usable.
  dlclose(handle);
  EXPECT_NE(get, nullptr);
  return get(CAMERA_TYPE_FLIR);
}

class FlirTable : public Flir {
 protected:
  void SetUp() override {
    // The base class must reset the bench first. The print level is kept by the plugin and not by
    // the fixture, so it is set anew for each test; 4 lets the most detailed messages used here
    // through.
    Flir::SetUp();
    dev = flir_table();
    *dev->print_level = 4;
  }
  // The id -1 stands for no camera chosen, which is enough while the bench has a single camera.
  // Connecting is skipped when the enumeration fails, and a successful open() has to be paired
  // with close() or disconnect_device().
  bool open() { return dev->device_enumerate(dev, -1) && dev->connect_device(dev); }
  void close() { EXPECT_TRUE(dev->disconnect_device(dev)); }

  camera_dev* dev = nullptr;
};

TEST_F(FlirTable, FillsEverySlotButTheStringFeatures) {
  // Views the table as 41 pointer-sized slots, 38 functions followed by 3 fields. The
  // static_assert stops the build when a member is added or removed, since the indexes below would
  // then be off.
  uintptr_t slots[41];
  static_assert(sizeof slots == sizeof(camera_dev), "38 slots and 3 fields");
  std::memcpy(slots, dev, sizeof slots);
  // Exactly slots 34 and 35 have to be null; any other null function pointer is an error. The
  // indexes follow the declaration order in camera_dev, so moving members there means changing
  // them here.
  for (int i = 0; i < 38; ++i) EXPECT_EQ(slots[i] == 0, i == 34 || i == 35) << "slot " << i;
  EXPECT_NE(dev->priv, nullptr);
  // Asking again returns the same pointer: there is one table for the whole process, and its state
  // carries over between tests unless they close what they open.
  EXPECT_EQ(flir_table(), dev);
  // A property backed by a camera feature gives the feature's name, and one that merely selects
  // the camera gives null, so callers have to check the result.
  EXPECT_EQ(dev->get_feature_name(PROP_CONTINUOUS), std::string("TriggerMode"));
  EXPECT_EQ(dev->get_feature_name(PROP_CAMERA), nullptr);
}

TEST_F(FlirTable, TypedAccessorsCheckTheNodeAndNeverClamp) {
  ASSERT_TRUE(open());
  // With automatic gain off, the Gain rows depend on the type and range checks alone.
  camsim_set_enum(kSpin, 0, "GainAuto", "Off");
  struct Row {
    const char* name;
    std::function<bool()> access;
    bool result;
  };
  // The rows sit on both sides of the limits: 47.0 passes and 47.5 does not, and an offset of 0 is
  // the maximum while the width is full. NaN has its own row because each ordered comparison with
  // it is false, so a check written as "below minimum or above maximum" would let it through.
  const Row rows[] = {
      {"integer at its maximum", [&] { return dev->set_integer_feature_value(dev, "OffsetX", 0); },
       true},
      {"integer above its maximum",
       [&] { return dev->set_integer_feature_value(dev, "Width", 1448); }, false},
      {"integer below its minimum",
       [&] { return dev->set_integer_feature_value(dev, "Width", 24); }, false},
      {"integer on a float node", [&] { return dev->set_integer_feature_value(dev, "Gain", 3); },
       false},
      {"integer on a read-only node",
       [&] { return dev->set_integer_feature_value(dev, "SensorWidth", 1440); }, false},
      {"integer on no node", [&] { return dev->set_integer_feature_value(dev, "Nothing", 1); },
       false},
      {"float at its maximum", [&] { return dev->set_float_feature_value(dev, "Gain", 47.0); },
       true},
      {"float above its maximum", [&] { return dev->set_float_feature_value(dev, "Gain", 47.5); },
       false},
      {"float NaN", [&] { return dev->set_float_feature_value(dev, "Gain", std::nan("")); }, false},
      {"float infinite", [&] { return dev->set_float_feature_value(dev, "Gain", -HUGE_VAL); },
       false},
      {"float on a boolean node",
       [&] { return dev->set_float_feature_value(dev, "ReverseX", 1.0); }, false},
      {"boolean", [&] { return dev->set_boolean_feature_value(dev, "ReverseX", true); }, true},
      {"boolean on an integer node",
       [&] { return dev->set_boolean_feature_value(dev, "Width", true); }, false},
      {"null feature", [&] { return dev->set_boolean_feature_value(dev, nullptr, true); }, false},
  };
  for (const Row& row : rows) {
    // Cleared per row, so that the setter calls searched for below can only come from this row.
    camsim_log_clear(kSpin);
    EXPECT_EQ(row.access(), row.result) << row.name;
    // A refused value is not even offered to the camera.
    if (!row.result) {
      EXPECT_EQ(calls_of({"spinIntegerSetValue", "spinFloatSetValue", "spinBooleanSetValue"}),
                Lines{})
          << row.name;
    }
  }
  // After the whole table the camera holds what the accepted rows wrote and nothing else: the
  // width is untouched and the gain is at 47.0.
  EXPECT_EQ(camera_int("Width"), 1440);
  EXPECT_EQ(camera_float("Gain"), 47.0);

  // The variables start at values that differ from the expected ones, so a getter that reports
  // success without storing anything is caught.
  bool flag = false;
  int64_t width = 0;
  double gain = 0;
  char entry[256] = "";
  EXPECT_TRUE(dev->get_boolean_feature_value(dev, "ReverseX", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(dev->get_integer_feature_value(dev, "Width", &width));
  EXPECT_EQ(width, 1440);
  EXPECT_TRUE(dev->get_float_feature_value(dev, "Gain", &gain));
  EXPECT_EQ(gain, 47.0);
  // Types are not converted when reading either: an integer node is refused by the float getter.
  EXPECT_FALSE(dev->get_float_feature_value(dev, "Width", &gain));
  EXPECT_TRUE(dev->get_enum_feature_value(dev, "TriggerSource", entry));
  EXPECT_STREQ(entry, "Line0");
  EXPECT_FALSE(dev->get_enum_feature_value(dev, "TriggerSource", nullptr));
  close();
}

TEST_F(FlirTable, FailingNodeQueriesAreReportedWithTheNodeName) {
  ASSERT_TRUE(open());
  struct Row {
    const char* call;
    const char* message;
  };
  // The three queries made before an integer is written. In each row one of them fails once, and
  // the exact comparison of the console shows that the setter stops there without printing further
  // messages.
  const Row rows[] = {
      {"spinNodeIsAvailable",
       "[flir] Unable to retrieve node availability (Width node), with error -1001...\n\n"},
      {"spinNodeIsWritable",
       "[flir] Unable to retrieve node writability (Width node), with error -1001...\n\n"},
      {"spinNodeGetType", "[flir] Unable to retrieve node type. Non-fatal error -1001...\n\n"},
  };
  for (const Row& row : rows) {
    console.clear();
    camsim_fail_call(kSpin, row.call, "Width", SPINNAKER_ERR_ERROR, 0, 1);
    EXPECT_FALSE(dev->set_integer_feature_value(dev, "Width", 640)) << row.call;
    EXPECT_EQ(console.str(), row.message);
  }
  console.clear();
  // Readability matters to the getter and not to the setter, so this query is tested through a
  // read.
  camsim_fail_call(kSpin, "spinNodeIsReadable", "Width", SPINNAKER_ERR_ERROR, 0, 1);
  int64_t width = 0;
  EXPECT_FALSE(dev->get_integer_feature_value(dev, "Width", &width));
  EXPECT_EQ(console.str(),
            "[flir] Unable to retrieve node readability (Width node), with error -1001...\n\n");
  // The 640 from the failing rows never arrived, because each of them gave up before the write.
  EXPECT_EQ(camera_int("Width"), 1440);
  close();
}

TEST_F(FlirTable, EnumerationWritesNameTheStepThatFailed) {
  ASSERT_TRUE(open());
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* feature;
    const char* entry;
    const char* message;
  };
  // The rows follow the steps of an enumeration write: find the feature, check its access, find
  // the entry, read the entry's number, write it. A missing read flag and a missing write flag
  // lead to the same message.
  const Row rows[] = {
      {"no such feature", [] {}, "PixelFormats", "Mono8",
       "[flir] Unable to set pixel format (node retrieval). Aborting with error -1007...\n\n"},
      {"no such entry", [] {}, "PixelFormat", "Mono9",
       "[flir] Unable to set pixel format (enum entry retrieval). Aborting with error "
       "-1007...\n\n"},
      {"feature not readable",
       [] {
         camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "TriggerSource",
                                CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_WRITABLE);
       },
       "TriggerSource", "Line1",
       "[flir] Unable to get node (TriggerSource node retrieval failed).\n\n"},
      {"feature not writable",
       [] {
         camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "TriggerSelector",
                                CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE);
       },
       "TriggerSelector", "FrameBurstStart",
       "[flir] Unable to get node (TriggerSelector node retrieval failed).\n\n"},
      {"entry value unreadable",
       [] {
         camsim_fail_call(kSpin, "spinEnumerationEntryGetIntValue", nullptr, SPINNAKER_ERR_ERROR, 0,
                          1);
       },
       "GainAuto", "Once",
       "[flir] Unable to set pixel format (enum entry int value retrieval). Aborting with error "
       "-1001...\n\n"},
      {"write refused",
       [] {
         camsim_fail_call(kSpin, "spinEnumerationSetIntValue", "GainAuto", SPINNAKER_ERR_ERROR, 0,
                          1);
       },
       "GainAuto", "Once",
       "[flir] Unable to set pixel format (enum entry setting). Aborting with error -1001...\n\n"},
      {"entry check fails",
       [] {
         camsim_fail_call(kSpin, "spinNodeIsAvailable", "EnumEntry_ExposureAuto_Once",
                          SPINNAKER_ERR_ERROR, 0, 1);
         // Lets one lookup pass and fails the next. The refused entry makes the backend list the
         // entries, so it prints "[1] Off" out of 3 and then stops at the second, which shows that
         // the listing copes with a failure of its own.
         camsim_fail_call(kSpin, "spinEnumerationGetEntryByIndex", nullptr, SPINNAKER_ERR_ERROR, 1,
                          1);
       },
       "ExposureAuto", "Once",
       "[flir] Unable to retrieve node availability (ExposureAutoOnce node), with error "
       "-1001...\n\n[flir] Unable to get entry (Once entry retrieval failed).\n\n"
       "[flir] Number of entries = 3\n[flir] [1] Off\n"
       "[flir] Unable to retrieve enum node (error -1001)...\n\n"},
  };
  for (const Row& row : rows) {
    console.clear();
    camsim_log_clear(kSpin);
    // Arranged after the console and the log are cleared, and each injected failure is used up by
    // the one call that follows.
    row.arrange();
    EXPECT_FALSE(dev->set_enum_feature_value(dev, row.feature, row.entry)) << row.name;
    EXPECT_EQ(console.str(), row.message) << row.name;
    // Holds for the refused write as well: that setter is called, but writes() skips calls that
    // did not succeed.
    EXPECT_EQ(writes(), Lines{}) << row.name;
  }
  EXPECT_FALSE(dev->set_enum_feature_value(dev, "GainAuto", nullptr));
  // The same write that failed twice above now succeeds, so the injected failures have left
  // nothing behind in the backend.
  EXPECT_TRUE(dev->set_enum_feature_value(dev, "GainAuto", "Once"));
  EXPECT_EQ(camera_enum("GainAuto"), "Once");
  close();
}

TEST_F(FlirTable, APixelFormatThatCannotBeReadLeavesNoName) {
  ASSERT_TRUE(open());
  EXPECT_STREQ(dev->get_pixel_format(dev), "BayerRG8");
  camsim_fail_call(kSpin, "spinEnumerationGetCurrentEntry", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  // A failed read gives an empty string, neither null nor the "BayerRG8" of the previous call, so
  // callers do not mistake an old name for the current one.
  EXPECT_STREQ(dev->get_pixel_format(dev), "");
  // Changed on the camera behind the backend's back; the next call must show the new name, which
  // proves that it reads the node each time.
  camsim_set_enum(kSpin, 0, "PixelFormat", "YCbCr422_8");
  EXPECT_STREQ(dev->get_pixel_format(dev), "YCbCr422_8");
  close();
}

TEST_F(FlirTable, TheFrameRateIsReadFromTheResultingRateOrTheRequestedOne) {
  ASSERT_TRUE(open());
  const double resulting = camera_float("AcquisitionResultingFrameRate");
  EXPECT_GT(resulting, 0.0);
  // The first choice is the rate the camera reports as resulting. The test then takes away one
  // source after the other: without it the requested rate is used, and without both the answer is
  // -1.0.
  EXPECT_EQ(dev->get_camera_frame_rate(dev), resulting);
  camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionResultingFrameRate",
                         CAMSIM_PRESENT | CAMSIM_AVAILABLE);
  EXPECT_EQ(dev->get_camera_frame_rate(dev), camera_float("AcquisitionFrameRate"));
  camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionFrameRate", CAMSIM_PRESENT);
  console.clear();
  EXPECT_EQ(dev->get_camera_frame_rate(dev), -1.0);
  EXPECT_EQ(console.str(), "[flir] failed to get frame rate\n");
  close();
}

// One injected failure: the SDK call that fails, the error it returns, and the console text
// expected for it. The text contains the numeric code, for instance -1010 for SPINNAKER_ERR_IO.
struct FailureRow {
  const char* call;
  int code;
  const char* message;
};

TEST_F(FlirTable, FailuresWhileEnumeratingGiveBackWhatWasTaken) {
  // Ordered as the enumeration makes the calls, so each further row fails with more already taken
  // and more to give back.
  const FailureRow rows[] = {
      {"spinSystemGetInstance", SPINNAKER_ERR_ERROR,
       "[flir] Unable to retrieve system instance. Aborting with error -1001...\n\n"},
      {"spinCameraListCreateEmpty", SPINNAKER_ERR_ERROR,
       "[flir] Unable to create camera list. Aborting with error -1001...\n\n"},
      {"spinSystemGetCameras", SPINNAKER_ERR_IO,
       "[flir] Unable to retrieve camera list. Aborting with error -1010...\n\n"},
      {"spinCameraListGetSize", SPINNAKER_ERR_ERROR,
       "[flir] Unable to retrieve number of cameras. Aborting with error -1001...\n\n"},
  };
  for (const FailureRow& row : rows) {
    // Removes a failure that an earlier row injected but did not use up, which could otherwise
    // strike in this row.
    camsim_clear_failures(kSpin);
    camsim_fail_call(kSpin, row.call, nullptr, row.code, 0, 1);
    console.clear();
    EXPECT_FALSE(dev->device_enumerate(dev, -1)) << row.call;
    EXPECT_NE(console.str().find(row.message), std::string::npos) << console.str();
    // No disconnect is called after a failed enumeration, so the function has to clean up by
    // itself.
    EXPECT_EQ(camsim_live_handles(kSpin), 0) << row.call;
  }
}

TEST_F(FlirTable, TheDeviceListEndsAtItsFirstFailureAndKeepsNoCamera) {
  ASSERT_EQ(camsim_add_camera(kSpin, CAMSIM_USB3, nullptr), 1);
  const FailureRow rows[] = {
      {"spinCameraListGet", SPINNAKER_ERR_ERROR,
       "[flir] Unable to retrieve camera from list. Aborting with error -1001...\n\n"},
      {"spinCameraGetTLDeviceNodeMap", SPINNAKER_ERR_IO,
       "[flir] Unable to retrieve TL device nodemap. Non-fatal error -1010...\n\n"},
      {"spinCameraDeInit", SPINNAKER_ERR_ERROR,
       "[flir] Unable to deinitialize camera. Aborting with error -1001...\n\n"},
      {"spinCameraRelease", SPINNAKER_ERR_ERROR,
       "[flir] Unable to release camera. Non-fatal error -1001...\n\n"},
  };
  for (const FailureRow& row : rows) {
    camsim_clear_failures(kSpin);
    camsim_fail_call(kSpin, row.call, nullptr, row.code, 0, 1);
    console.clear();
    // With two cameras and no id the enumeration returns false in any case, after listing the
    // devices. What tells the rows apart is the message and the point at which the listing ends.
    EXPECT_FALSE(dev->device_enumerate(dev, -1)) << row.call;
    const std::string out = console.str();
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
    // The listing stops there: the second camera is never listed.
    EXPECT_EQ(out.find("Camera Device 1"), std::string::npos) << out;
    // Only a camera the SDK would not take back stays, and the system with it.
    const bool refused = std::strcmp(row.call, "spinCameraRelease") == 0;
    // Two handles remain in the refused case: the camera and the system that it keeps alive.
    EXPECT_EQ(camsim_live_handles(kSpin), refused ? 2 : 0) << row.call;
  }
  // Drops the two handles left by the last row, so that the check in TearDown starts from zero.
  camsim_reset(kSpin);
}

TEST_F(FlirTable, FailuresWhileConnectingGiveBackTheCameraAndTheSystem) {
  const FailureRow rows[] = {
      {"spinCameraListGet", SPINNAKER_ERR_ERROR,
       "[flir] Unable to retrieve camera from list. Aborting with error -1001...\n\n"},
      {"spinCameraListClear", SPINNAKER_ERR_ERROR,
       "[flir] Unable to clear camera list. Aborting with error -1001...\n\n"},
      {"spinCameraInit", SPINNAKER_ERR_ACCESS_DENIED,
       "[flir] Unable to initialize camera. Aborting with error -1005...\n\n"},
      {"spinCameraGetNodeMap", SPINNAKER_ERR_ERROR,
       "[flir] Unable to retrieve GenICam nodemap. Aborting with error -1001...\n\n"},
  };
  for (const FailureRow& row : rows) {
    camsim_clear_failures(kSpin);
    // The enumeration has to succeed first, as it leaves the list and the system that
    // connect_device works with.
    ASSERT_TRUE(dev->device_enumerate(dev, -1));
    // The enumeration's device information printing must not be hit.
    camsim_fail_call(kSpin, row.call, nullptr, row.code, 0, 1);
    console.clear();
    EXPECT_FALSE(dev->connect_device(dev)) << row.call;
    EXPECT_NE(console.str().find(row.message), std::string::npos) << console.str();
    // A failed connect releases what the enumeration had taken as well, so the caller must not
    // disconnect afterwards.
    EXPECT_EQ(camsim_live_handles(kSpin), 0) << row.call;
  }
  // A list the SDK will not destroy is the one thing that stays.
  camsim_clear_failures(kSpin);
  ASSERT_TRUE(dev->device_enumerate(dev, -1));
  camsim_fail_call(kSpin, "spinCameraListDestroy", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  console.clear();
  camsim_log_clear(kSpin);
  EXPECT_FALSE(dev->connect_device(dev));
  EXPECT_EQ(console.str(),
            "[flir] Unable to destroy camera list. Aborting with error -1001...\n\n");
  // The failure to destroy the list does not cut the clean-up short: the camera and the system are
  // still offered back.
  EXPECT_EQ(calls_of({"spinCameraRelease", "spinSystemReleaseInstance"}).size(), 2u);
  camsim_reset(kSpin);
  camsim_set_virtual_time(kSpin, 1);
  // A missing transport-layer map only costs the device information.
  camsim_clear_failures(kSpin);
  camsim_fail_call(kSpin, "spinCameraGetTLDeviceNodeMap", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  console.clear();
  ASSERT_TRUE(open());
  EXPECT_TRUE(
      console.has("[flir] Unable to retrieve TL device nodemap. Non-fatal error -1001...\n\n"));
  EXPECT_FALSE(console.has("[flir] DeviceSerialNumber"));
  // Acquisition reads the serial number from the same map that is missing here. It prints a
  // message for that and starts all the same.
  EXPECT_TRUE(dev->start_acquisition(dev));
  EXPECT_TRUE(
      console.has("[flir] Unable to get node (DeviceSerialNumber node retrieval failed).\n\n"));
  // Closed without stop_acquisition: disconnecting must succeed while the camera is still
  // acquiring, and TearDown then checks that nothing is left.
  close();
}

TEST_F(FlirTable, ConnectingStopsAnAcquisitionLeftRunning) {
  // What another program may leave behind: the camera streaming, no handles.
  spinSystem system = nullptr;
  spinCameraList list = nullptr;
  spinCamera camera = nullptr;
  ASSERT_EQ(spinSystemGetInstance(&system), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinCameraListCreateEmpty(&list), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinSystemGetCameras(system, list), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinCameraListGet(list, 0, &camera), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinCameraInit(camera), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinCameraBeginAcquisition(camera), SPINNAKER_ERR_SUCCESS);
  // The camera is let go without ending the acquisition or deinitializing it, which is what leaves
  // it streaming with no handle open. The assertion below confirms that state before the rows rely
  // on it.
  spinCameraRelease(camera);
  spinCameraListClear(list);
  spinCameraListDestroy(list);
  spinSystemReleaseInstance(system);
  ASSERT_NE(camsim_is_acquiring(kSpin, 0), 0);

  struct Row {
    const char* name;
    Lines commands;
    const char* message;  // nullptr: none
  };
  // The order of the rows matters. The first finds the camera still streaming, so the stop command
  // returns 0; closing leaves it at rest, and the second gets -1002 for the same command. The
  // third hides the command, so none is executed.
  const Row rows[] = {
      {"left running", {"spinCommandExecute(AcquisitionStop) = 0"}, nullptr},
      {"at rest",
       {"spinCommandExecute(AcquisitionStop) = -1002"},
       "[flir] No pending Acquistion for camera\n"},
      {"without the command", {}, "[flir] Unable to get AcquistionStop node for camera\n"},
  };
  for (const Row& row : rows) {
    // A row that expects no command is the one in which the node is hidden, and it comes last
    // because the node is not restored.
    if (row.commands.empty()) {
      camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionStop", 0);
    }
    console.clear();
    camsim_log_clear(kSpin);
    // Connecting succeeds in all three cases: a stop that fails or is missing is merely reported.
    ASSERT_TRUE(open()) << row.name;
    EXPECT_EQ(camsim_is_acquiring(kSpin, 0), 0) << row.name;
    EXPECT_EQ(calls_of({"spinCommandExecute"}), row.commands) << row.name;
    if (row.message != nullptr) {
      EXPECT_TRUE(console.has(row.message)) << row.name;
    }
    close();
  }
}

TEST_F(FlirTable, DisconnectGivesEverythingBackEvenWhenClosingFails) {
  ASSERT_TRUE(open());
  camsim_fail_call(kSpin, "spinCameraDeInit", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  // The result is false because of the failed step, yet the handle count below is zero: the
  // function carries on with the remaining releases and reports the failure at the end.
  EXPECT_FALSE(dev->disconnect_device(dev));
  EXPECT_TRUE(
      console.has("[flir] Unable to deinitialize camera. Aborting with error -1001...\n\n"));
  EXPECT_EQ(camsim_live_handles(kSpin), 0);
}

// What the SDK refuses to take back is offered again: a refused image before
// the next frame, a refused camera and system at the next enumeration.
TEST_F(FlirTable, RefusedReleasesAreOfferedAgain) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(dev->start_acquisition(dev));
  uint32_t size = 0;
  ASSERT_NE(dev->get_one_frame(dev, &size), nullptr);
  camsim_fail_call(kSpin, "spinImageRelease", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  EXPECT_FALSE(dev->release_capture_buffer(dev));
  EXPECT_EQ(camsim_images_outstanding(kSpin), 1);
  // The refused image is given back before a new one is fetched. The count therefore stays at 1
  // and does not rise to 2.
  ASSERT_NE(dev->get_one_frame(dev, &size), nullptr);
  EXPECT_EQ(camsim_images_outstanding(kSpin), 1);  // the new one only
  EXPECT_TRUE(dev->release_capture_buffer(dev));
  EXPECT_TRUE(dev->stop_acquisition(dev));

  camsim_fail_call(kSpin, "spinCameraRelease", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  EXPECT_FALSE(dev->disconnect_device(dev));
  // The camera reference, and the system it keeps from being released.
  EXPECT_EQ(camsim_live_handles(kSpin), 2);
  // The enumeration inside open() offers the old camera and system back before it takes new ones.
  // After the close the count is 0, so the two leftovers are gone as well.
  ASSERT_TRUE(open());
  close();
  EXPECT_EQ(camsim_live_handles(kSpin), 0);

  // An image refused twice, and still lent at the stop: given back before
  // the camera closes.
  ASSERT_TRUE(open());
  ASSERT_TRUE(dev->start_acquisition(dev));
  ASSERT_NE(dev->get_one_frame(dev, &size), nullptr);
  camsim_fail_call(kSpin, "spinImageRelease", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  EXPECT_FALSE(dev->release_capture_buffer(dev));
  // Stopping succeeds although an image had been refused just before; it must be back by the time
  // the camera is closed.
  EXPECT_TRUE(dev->stop_acquisition(dev));
  close();
  EXPECT_EQ(camsim_images_outstanding(kSpin), 0);
}

TEST_F(FlirTable, FrameFailuresGiveTheImageBack) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(dev->start_acquisition(dev));
  // In the data row the expected text is the size line, printed before the data call that fails;
  // 1440 * 1080 = 1555200 bytes at one byte per pixel. The width row fails a call that serves the
  // printout alone, so it still yields a frame.
  const FailureRow rows[] = {
      {"spinImageIsIncomplete", SPINNAKER_ERR_ERROR,
       "[flir] Unable to determine image completion. Non-fatal error -1001...\n\n"},
      {"spinImageGetBufferSize", SPINNAKER_ERR_ERROR,
       "[flir] Unable to get capture size. Non-fatal error -1001...\n\n"},
      {"spinImageGetData", SPINNAKER_ERR_ERROR, "[flir] Buffer Size is 1555200\n\n"},
      {"spinImageGetWidth", SPINNAKER_ERR_ERROR, "[flir] width = unknown, [flir] height = 1080\n"},
  };
  for (const FailureRow& row : rows) {
    camsim_clear_failures(kSpin);
    camsim_fail_call(kSpin, row.call, nullptr, row.code, 0, 1);
    console.clear();
    uint32_t size = 0;
    const void* frame = dev->get_one_frame(dev, &size);
    EXPECT_TRUE(console.has(row.message)) << console.str();
    if (frame != nullptr) {
      // Only the size printout failed: the frame is whole.
      EXPECT_STREQ(row.call, "spinImageGetWidth");
      EXPECT_EQ(size, 1440u * 1080u);
      EXPECT_TRUE(dev->release_capture_buffer(dev));
    }
    // When no frame is returned, get_one_frame has already given the image back itself. The caller
    // releases only after a non-null result.
    EXPECT_EQ(camsim_images_outstanding(kSpin), 0) << row.call;
  }
  // A release that fails is reported.
  uint32_t size = 0;
  ASSERT_NE(dev->get_one_frame(dev, &size), nullptr);
  camsim_fail_call(kSpin, "spinImageRelease", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  console.clear();
  EXPECT_FALSE(dev->release_capture_buffer(dev));
  EXPECT_EQ(console.str(), "[flir] Unable to release image. Non-fatal error -1001...\n\n");
  // The injected failure strikes once. The backend still remembers the refused image, so a second
  // release finds it and succeeds.
  EXPECT_TRUE(dev->release_capture_buffer(dev));
  EXPECT_TRUE(dev->stop_acquisition(dev));
  close();
}

TEST_F(FlirTable, TriggerAndStopFailuresAreReported) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(dev->start_acquisition(dev));
  camsim_fail_call(kSpin, "spinCommandExecute", "TriggerSoftware", SPINNAKER_ERR_ERROR, 0, 1);
  console.clear();
  EXPECT_FALSE(dev->soft_trigger(dev));
  EXPECT_EQ(console.str(),
            "[flir] Unable to execute software trigger. Aborting with error -1001...\n\n");
  // Access 0 hides the command node altogether. The trigger then fails without any console line,
  // even at print level 4, so the return value is the sole sign of it.
  camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "TriggerSoftware", 0);
  console.clear();
  EXPECT_FALSE(dev->soft_trigger(dev));
  EXPECT_EQ(console.str(), "");
  camsim_fail_call(kSpin, "spinCameraEndAcquisition", nullptr, SPINNAKER_ERR_ERROR, 0, 1);
  EXPECT_FALSE(dev->stop_acquisition(dev));
  EXPECT_TRUE(console.has("[flir] Unable to end acquisition. Non-fatal error -1001...\n\n"));
  // A failed end leaves the acquisition marked as running, so a second stop can try again and
  // succeed.
  EXPECT_TRUE(dev->stop_acquisition(dev));
  close();
}

TEST_F(FlirTable, StartingAcquisitionNeedsTheContinuousEntry) {
  ASSERT_TRUE(open());
  camsim_set_enum_entry_available(kSpin, 0, "AcquisitionMode", "Continuous", 0);
  console.clear();
  EXPECT_FALSE(dev->start_acquisition(dev));
  EXPECT_TRUE(
      console.has("[flir] Unable to get entry (AcquisitionMode 'Continuous' entry "
                  "retrieval failed).\n\n"))
      << console.str();
  // Restores the entry so that the next failure comes from beginning the acquisition and not from
  // the mode setting before it.
  camsim_set_enum_entry_available(kSpin, 0, "AcquisitionMode", "Continuous", 1);
  camsim_fail_call(kSpin, "spinCameraBeginAcquisition", nullptr, SPINNAKER_ERR_IO, 0, 1);
  EXPECT_FALSE(dev->start_acquisition(dev));
  EXPECT_TRUE(
      console.has("[flir] Unable to begin image acquisition. Aborting with error -1010...\n\n"));
  EXPECT_EQ(camsim_is_acquiring(kSpin, 0), 0);
  console.clear();
  ASSERT_TRUE(dev->start_acquisition(dev));
  // The complete console text of a successful start at level 4. The exact comparison also shows
  // that the two failures before it left no trace in the backend.
  EXPECT_EQ(console.str(),
            "[flir] \n*** IMAGE ACQUISITION ***\n\n[flir] Acquisition mode set to continuous...\n"
            "[flir] Acquiring images...\n[flir] Device serial number retrieved as 21290001...\n"
            "[flir] \n");
  EXPECT_NE(camsim_is_acquiring(kSpin, 0), 0);
  close();
}

}  // namespace
