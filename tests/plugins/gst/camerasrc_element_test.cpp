// "flircamsrc" and "hikcamsrc" in real pipelines over the scripted backend:
// this program links test builds of both plugins (each with its own copy of
// the backend) and registers them statically, like an application would.
#include <dlfcn.h>
#include <gst/base/gstbasesrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camerasrc_test_support.h"
#include "flircamsrc.h"
#include "gst_ksl_common.h"
#include "gst_test_support.h"
#include "hikcamsrc.h"
#include "test_camera_backend.h"

using Calls = std::vector<std::string>;
using kstest::Properties;
using kstest::set_properties;

namespace {

// One value of this type is the parameter of each TEST_P run. The type is what get_dev is called
// with, the library is the plugin build symbol_of looks into, and the category is the debug
// category a LogCapture listens to. The category need not equal the element name: flircamsrc logs
// under "flir".
struct ElementCase {
  const char* name;
  camera_type type;
  const char* library;
  const char* category;
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter, so it has to
// stay in the struct's namespace. Without it a failure would show the struct as raw bytes.
void PrintTo(const ElementCase& element, std::ostream* out) { *out << element.name; }

const ElementCase flir = {"flircamsrc", CAMERA_TYPE_FLIR, KS_FLIR_TESTCAM, "flir"};
const ElementCase hik = {"hikcamsrc", CAMERA_TYPE_HIK, KS_HIK_TESTCAM, "hikcamsrc"};

// SetUp calls this before each test and BothPlugins calls it on its own, so call_once keeps the
// registration to one per process whichever tests are selected and in whatever order they run.
void register_plugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_plugin_flircamsrc_register();
    gst_plugin_hikcamsrc_register();
  });
}

// A symbol of one plugin's own copy of the layer.
template <typename T>
T* symbol_of(const ElementCase& element, const char* name) {
  // RTLD_NOLOAD yields a handle only for a library already in the process, so the lookup cannot
  // load a second copy with state of its own. Looking the name up through the handle matters
  // because both plugins export the same names; a global lookup would give one plugin's symbol for
  // both.
  void* handle = dlopen(element.library, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr) << element.library;
  void* address = dlsym(handle, name);
  // This gives back only the reference taken by the dlopen above. The program itself is linked to
  // the library, which therefore stays mapped, and the address stays valid for the caller.
  dlclose(handle);
  return reinterpret_cast<T*>(address);
}

// Asks the plugin's own get_dev for its device table and turns that into the scripted camera
// behind it. The get_dev call goes through the backend that records calls, so callers reset the
// camera afterwards and before they count anything.
kstest::TestCamera& backend_of(const ElementCase& element) {
  auto get = symbol_of<camera_dev*(unsigned char)>(element, "get_dev");
  return kstest::test_camera(get(element.type));
}

// Both level and text must match exactly, and each match adds one. A capture that spans several
// rows keeps the lines of earlier rows, so callers compare a count before and after, or search for
// a text that only one row can produce.
size_t count_lines(const kstest::LogCapture& log, GstDebugLevel level, const std::string& text) {
  size_t n = 0;
  for (const auto& line : log.lines()) n += line.level == level && line.text == text;
  return n;
}

// What reaches an element's source pad, recorded on the streaming thread:
// the test thread reads only these copies, under a lock it shares with the
// recording, never the buffers themselves.
class StreamRecorder {
 public:
  struct Frame {
    guint64 offset;
    guint64 offset_end;
    // Holds GST_CLOCK_TIME_NONE when the buffer carries no duration, which is what the frame-rate
    // test expects for an unknown rate.
    GstClockTime duration;
    bool timestamped;
    std::vector<guint8> bytes;
  };

  // Attach the recorder before the element starts to push, otherwise early frames are missing from
  // the counts that wait_frames and the tests rely on. The probe keeps a bare pointer to this
  // object, so the object must stay in place until the destructor removes the probe.
  explicit StreamRecorder(GstElement* element) {
    // Built under the lock the probe takes: the streaming thread may be a
    // pooled one that saw nothing else of this object.
    std::lock_guard<std::mutex> hold(mutex_);
    pad_ = gst_element_get_static_pad(element, "src");
    // Downstream events are watched as well as buffers because the end of the stream arrives as an
    // EOS event, not as a buffer.
    probe_ = gst_pad_add_probe(pad_,
                               static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                            GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                               &StreamRecorder::on_data, this, nullptr);
  }
  // Stop the element first: the probe must not run any more.
  ~StreamRecorder() {
    // The probe goes before the pad reference does. That reference, taken in the constructor,
    // keeps the pad alive here even when the harness and its element are already gone.
    gst_pad_remove_probe(pad_, probe_);
    gst_object_unref(pad_);
    // Taken once more, so that the frames go after the probe's last use of
    // them, in a way the thread sanitizer sees too.
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.clear();
  }
  // A copy would remove the same probe and drop the same pad reference a second time, while the
  // probe would still write to the original object.
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  // Gives false after 20 seconds, so a stream that hangs fails its test instead of blocking the
  // run. An EOS that came before the call is seen at once, because the predicate is checked before
  // waiting.
  bool wait_eos() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [this] { return eos_; });
  }
  // The count is a total since the recorder was attached, not a number of further frames. To wait
  // for two more, a test reads the current size and adds to it: with 5 recorded it asks for 7.
  // More than the count may have arrived on return.
  bool wait_frames(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [&] { return frames_.size() >= count; });
  }
  // Returns a copy taken under the lock, so a test can walk through the frames while the streaming
  // thread goes on appending.
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }

 private:
  static GstPadProbeReturn on_data(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<StreamRecorder*>(data);
    std::lock_guard<std::mutex> hold(self->mutex_);
    // The probe info has a single data pointer for buffers and events, and this macro merely casts
    // it. An event therefore gets past this test too, and GST_IS_BUFFER below is what tells the
    // two apart.
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
      if (GST_IS_BUFFER(buffer)) {
        Frame frame{GST_BUFFER_OFFSET(buffer),
                    GST_BUFFER_OFFSET_END(buffer),
                    GST_BUFFER_DURATION(buffer),
                    GST_BUFFER_PTS_IS_VALID(buffer),
                    {}};
        // The buffer is only borrowed during the probe and its memory may go back to the camera
        // backend afterwards, so the bytes are copied out here.
        frame.bytes.resize(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, frame.bytes.data(), frame.bytes.size());
        self->frames_.push_back(std::move(frame));
      } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        // Nothing clears this flag again, so a recorder serves one run of the element; play makes
        // a new one for each run.
        self->eos_ = true;
      }
    }
    self->changed_.notify_all();
    // Lets the buffer or event travel on unchanged and keeps the probe installed for the next one.
    return GST_PAD_PROBE_OK;
  }

  // One for all recorders, so that it exists before any of them.
  static std::mutex mutex_;
  // Shared by all recorders like the mutex, so a waiter can be woken by another recorder's data.
  // That is harmless because each wait checks its own frames_ or eos_ again before it returns.
  static std::condition_variable changed_;
  GstPad* pad_ = nullptr;
  gulong probe_ = 0;
  std::vector<Frame> frames_;
  bool eos_ = false;
};

std::mutex StreamRecorder::mutex_;
std::condition_variable StreamRecorder::changed_;

// Runs each test against both plugins. The usual order is to script cam, call harness or start,
// then play, then stop. A test that loops over rows has to reset the camera and call stop itself
// for each row, since SetUp and TearDown run only around the whole test.
class Element : public ::testing::TestWithParam<ElementCase> {
 protected:
  void SetUp() override {
    register_plugins();
    cam = &backend_of(GetParam());
    // The scripted camera lives in the plugin library for the whole process, so settings, failures
    // and recorded calls left by an earlier test have to be cleared before this one.
    cam->reset(GetParam().type);
  }
  void TearDown() override {
    // Stopping comes before the checks: until the element is down, its streaming thread may still
    // call the backend and hold a frame, and the count of lent frames would not be final.
    stop();
    EXPECT_EQ(cam->faults(), Calls{});
    EXPECT_EQ(cam->frames_lent(), 0);
  }

  // Makes an element that has not been started. GstHarness does not start an element without a
  // sink pad by itself, so the properties are in place before start runs. It overwrites h, so an
  // earlier harness must have gone through stop first.
  GstHarness* harness(const Properties& properties = {}) {
    h = gst_harness_new(GetParam().name);
    set_properties(h->element, properties);
    return h;
  }
  // READY to PAUSED runs start; a live source creates nothing yet.
  void start(const Properties& properties = {}) {
    harness(properties);
    // A live source answers the change to PAUSED with NO_PREROLL rather than SUCCESS, so only
    // FAILURE is ruled out. A failing ASSERT here leaves this helper only; the calling test goes
    // on.
    ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  }
  // The caller owns the returned caps and has to unref them; they do not depend on the pad
  // reference dropped here.
  GstCaps* query_caps() {
    GstPad* pad = gst_element_get_static_pad(h->element, "src");
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    return caps;
  }
  // Plays the harness's element and records what it pushes.
  StreamRecorder& play() {
    // The new recorder is attached before the old one is destroyed and before the element plays,
    // so no frame is missed. When a test plays the same element a second time, it must have set it
    // to NULL first, because the old recorder's probe has to be idle when it goes.
    recorder.reset(new StreamRecorder(h->element));
    gst_harness_play(h);
    return *recorder;
  }
  // Tears the harness down, then drops its recorder.
  void stop() {
    // The teardown ends the streaming thread, which the recorder's destructor depends on, so this
    // order must stay. With h cleared, the further call from TearDown does nothing.
    if (h != nullptr) gst_harness_teardown(h);
    h = nullptr;
    recorder.reset();
  }
  // The element in "<element> ! fakesink", run to its end.
  kstest::RunResult run(const Properties& properties) {
    // Uses a pipeline of its own and leaves h and recorder alone, so it can run beside an element
    // that is streaming in the harness.
    return kstest::run_source(GetParam().name, properties);
  }
  // The backend records the type as a number: for CAMERA_TYPE_FLIR the text is "get_dev(2)".
  std::string get_dev_call() const {
    return "get_dev(" + std::to_string(static_cast<int>(GetParam().type)) + ")";
  }

  kstest::TestCamera* cam = nullptr;
  GstHarness* h = nullptr;
  std::unique_ptr<StreamRecorder> recorder;
};

TEST_P(Element, NumBuffersThreeDeliversThreeCopiedFramesThenEos) {
  harness({{"num-buffers", "3"}});
  StreamRecorder& stream = play();
  ASSERT_TRUE(stream.wait_eos());
  const std::vector<StreamRecorder::Frame> frames = stream.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (guint64 i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].offset, i);
    EXPECT_EQ(frames[i].offset_end, i + 1);
    EXPECT_TRUE(frames[i].timestamped);
    // The backend fills frame i with the byte i.
    EXPECT_EQ(frames[i].bytes, std::vector<guint8>(16, static_cast<guint8>(i)));
  }
  EXPECT_EQ(cam->count("start_acquisition"), 1u);
  EXPECT_EQ(cam->count("get_one_frame"), 3u);
  EXPECT_EQ(cam->count("stop_acquisition"), 1u);
  // Spinnaker frames go back to the SDK; MVS blocks are freed by the element.
  EXPECT_EQ(cam->count("release_capture_buffer"), GetParam().type == CAMERA_TYPE_FLIR ? 3u : 0u);
}

TEST_P(Element, NumBuffersZeroEndsAtOnce) {
  harness({{"num-buffers", "0"}});
  StreamRecorder& stream = play();
  EXPECT_TRUE(stream.wait_eos());
  EXPECT_TRUE(stream.frames().empty());
  // Acquisition is begun for the first frame, not by start, so a stream with no frames neither
  // starts nor stops it.
  EXPECT_EQ(cam->count("start_acquisition"), 0u);
  EXPECT_EQ(cam->count("stop_acquisition"), 0u);
}

TEST_P(Element, RestartKeepsCountingAndALoweredLimitEndsTheStream) {
  harness({{"num-buffers", "2"}});
  EXPECT_TRUE(play().wait_eos());
  EXPECT_EQ(recorder->frames().size(), 2u);
  stop();

  // A new instance resets the record; the same instance restarted does not.
  harness();
  StreamRecorder& stream = play();
  // A third frame shows that the limit of 2 set on the previous instance no longer holds, although
  // both instances share one record.
  ASSERT_TRUE(stream.wait_frames(3));
  // The property is 64 bits wide and g_object_set is variadic, so the value has to be passed as a
  // gint64. At least three frames are out by now, so the stream ends only if the limit counts as
  // reached when it is exceeded, not just when it is equal.
  g_object_set(h->element, "num-buffers", gint64{2}, nullptr);
  EXPECT_TRUE(stream.wait_eos());
  gst_element_set_state(h->element, GST_STATE_NULL);
  cam->forget_calls();
  // The restarted element keeps its count of three or more and the limit of 2, so it sends EOS
  // without asking the camera for a frame.
  EXPECT_TRUE(play().wait_eos());
  EXPECT_TRUE(recorder->frames().empty());
  EXPECT_EQ(cam->count("get_one_frame"), 0u);
}

TEST_P(Element, SoftwareTriggerPrecedesEveryFrameOnlyWhenTriggeredBySoftware) {
  struct Row {
    Properties properties;
    Calls frame_calls;
  };
  // Software triggering needs continuous off and the source spelled exactly "Software". The row
  // with "software" in lower case gets no trigger, and neither does the one that names "Software"
  // but runs continuously.
  const Row rows[] = {
      {{{"continuous", "false"}, {"triggersource", "Software"}},
       {"soft_trigger()", "get_one_frame()", "soft_trigger()", "get_one_frame()"}},
      {{{"continuous", "false"}, {"triggersource", "Line0"}},
       {"get_one_frame()", "get_one_frame()"}},
      {{{"continuous", "false"}, {"triggersource", "software"}},
       {"get_one_frame()", "get_one_frame()"}},
      {{{"continuous", "true"}, {"triggersource", "Software"}},
       {"get_one_frame()", "get_one_frame()"}},
  };
  for (const Row& row : rows) {
    cam->reset(GetParam().type);
    Properties properties = row.properties;
    properties.push_back({"num-buffers", "2"});
    EXPECT_TRUE(run(properties).eos);
    Calls frame_calls;
    // Only the trigger and frame calls are kept, since their order relative to each other is what
    // matters here; the calls made by start and stop would drown it.
    for (const std::string& call : cam->calls()) {
      if (call == "soft_trigger()" || call == "get_one_frame()") frame_calls.push_back(call);
    }
    // The failure message prints the second property, so each row has to keep triggersource in
    // that place.
    EXPECT_EQ(frame_calls, row.frame_calls) << row.properties[1].second;
  }
}

TEST_P(Element, DefaultStartAppliesThePropertiesInOrder) {
  start();
  // With no size or format given, the camera's own value is read and written back: Width reads
  // 640, then set_camera_width(640) follows. Auto exposure is Once by default, so no
  // set_camera_exposure appears, while gain is written because auto gain is Off.
  const Calls expected = {
      get_dev_call(),
      "init()",
      "device_enumerate(-1)",
      "connect_device()",
      "get_feature_name(17)",
      "set_camera_binningh(1)",
      "get_feature_name(18)",
      "set_camera_binningv(1)",
      "get_feature_name(2)",
      "get_integer_feature_value(Width)",
      "set_camera_width(640)",
      "get_feature_name(3)",
      "get_integer_feature_value(Height)",
      "set_camera_height(480)",
      "get_feature_name(7)",
      "set_boolean_feature_value(ReverseX, false)",
      "get_feature_name(8)",
      "set_boolean_feature_value(ReverseY, false)",
      "get_feature_name(5)",
      "get_pixel_format()",
      "set_pixel_format(Mono8)",
      "get_feature_name(9)",
      "get_feature_name(10)",
      "get_feature_name(11)",
      "set_frame_rate_enable(false)",
      "get_camera_frame_rate()",
      "get_feature_name(13)",
      "set_camera_black_level(0)",
      "get_feature_name(15)",
      "set_camera_auto_gain(Off)",
      "get_feature_name(14)",
      "set_camera_gain(0)",
      "get_feature_name(16)",
      "set_camera_gamma(1)",
      "get_feature_name(19)",
      "set_camera_mode(true, Software, FrameBurstStart)",
      "get_feature_name(21)",
      "set_camera_auto_exposure(Once)",
      "get_feature_name(20)",
      // What the camera took, for the caps.
      "get_feature_name(2)",
      "get_integer_feature_value(Width)",
      "get_feature_name(3)",
      "get_integer_feature_value(Height)",
      "get_pixel_format()",
      "get_camera_frame_rate()",
  };
  // The whole list is compared, so an extra, missing or moved call fails. It holds no
  // start_acquisition, as the element is only PAUSED.
  EXPECT_EQ(cam->calls(), expected);
}

TEST_P(Element, StartWithEveryPropertySet) {
  start({{"haldebug", "3"},
         {"width", "800"},
         {"height", "600"},
         {"pixel-format", "BayerRG8"},
         {"camera", "0"},
         {"flipx", "true"},
         {"flipy", "true"},
         {"offsetx", "16"},
         {"offsety", "8"},
         {"fps", "25"},
         {"setfps", "true"},
         {"blacklevel", "2"},
         {"gain", "3"},
         {"autogain", "Off"},
         {"gamma", "0.5"},
         {"binningh", "2"},
         {"binningv", "2"},
         {"continuous", "false"},
         {"exposure", "1000"},
         {"autoexposure", "Off"},
         {"triggersource", "Line0"},
         {"triggerselector", "FrameStart"}});
  // Values that are given are written without reading the camera's first, so no Width read
  // precedes set_camera_width(800). Exposure is written now that auto exposure is Off. The closing
  // reads leave out the frame rate, because with continuous off the caps carry no fixed rate.
  const Calls expected = {
      get_dev_call(),
      "init()",
      "device_enumerate(0)",
      "connect_device()",
      "set_camera_binningh(2)",
      "set_camera_binningv(2)",
      "set_camera_width(800)",
      "set_camera_height(600)",
      "set_boolean_feature_value(ReverseX, true)",
      "set_boolean_feature_value(ReverseY, true)",
      "set_pixel_format(BayerRG8)",
      "set_camera_offsetx(16)",
      "set_camera_offsety(8)",
      "set_frame_rate_enable(true)",
      "set_frame_rate(25)",
      "get_camera_frame_rate()",
      "set_camera_black_level(2)",
      "set_camera_auto_gain(Off)",
      "set_camera_gain(3)",
      "set_camera_gamma(0.5)",
      "set_camera_mode(false, Line0, FrameStart)",
      "set_camera_auto_exposure(Off)",
      "set_camera_exposure(1000)",
      "get_integer_feature_value(Width)",
      "get_integer_feature_value(Height)",
      "get_pixel_format()",
  };
  // settings_calls is compared here rather than calls, so the expected list leaves out the
  // get_feature_name lookups seen in the default start.
  EXPECT_EQ(cam->settings_calls(), expected);
  EXPECT_EQ(cam->print_level, 3);
  gdouble fps = 0;
  g_object_get(h->element, "fps", &fps, nullptr);
  // The property was set to 25 but reads back 30: after setting the rate, start asks the camera
  // for the resulting one and stores that, and the scripted camera goes on reporting 30.
  EXPECT_EQ(fps, 30.0);
}

TEST_P(Element, PropertyFailuresAtStartAreLoggedAndSkipped) {
  struct Row {
    Properties properties;
    const char* failing_slot;
    const char* message;
    GstDebugLevel level;
  };
  // Most rows need no properties because start writes those settings anyway. Offsets are written
  // only when set, and exposure only with auto exposure Off, so those rows bring the property that
  // makes the failing call happen. Both flip settings go through one slot, so its two rows look
  // for different messages.
  const Row rows[] = {
      {{}, "set_camera_binningh", "Could not set binningh, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_binningv", "Could not set binningv, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_width", "Could not set camera width, ignoring", GST_LEVEL_WARNING},
      {{}, "set_camera_height", "Could not set camera height, ignoring", GST_LEVEL_WARNING},
      {{}, "set_boolean_feature_value", "could not set flipx, ignoring", GST_LEVEL_INFO},
      {{}, "set_boolean_feature_value", "could not set flipy, ignoring", GST_LEVEL_INFO},
      {{}, "set_pixel_format", "Could not set camera pixel format, ignoring", GST_LEVEL_WARNING},
      {{{"offsetx", "4"}}, "set_camera_offsetx", "Could not set offsetx, ignoring", GST_LEVEL_INFO},
      {{{"offsety", "4"}}, "set_camera_offsety", "Could not set offsety, ignoring", GST_LEVEL_INFO},
      {{}, "get_camera_frame_rate", "Could not set camera fps, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_black_level", "Could not set black level, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_auto_gain", "Could not enable autogain mode, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_gain", "Could not configure camera gain value, ignoring", GST_LEVEL_INFO},
      {{},
       "set_camera_gamma",
       "property gamma not supported for given configuration, ignoring",
       GST_LEVEL_INFO},
      {{}, "set_camera_mode", "Could not set capture mode to continuous, ignoring", GST_LEVEL_INFO},
      {{}, "set_camera_auto_exposure", "Could not enable auto exposure, ignoring", GST_LEVEL_INFO},
      {{{"autoexposure", "Off"}},
       "set_camera_exposure",
       "Could not set camera exposure, ignoring",
       GST_LEVEL_INFO},
  };
  // One capture before any streaming thread exists, so that pooled threads
  // reused by later rows have seen it.
  kstest::LogCapture log(GetParam().category);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    cam->reset(GetParam().type);
    cam->failing = {row.failing_slot};
    // The capture spans all rows, so lines from earlier ones are still in it, and only the
    // difference belongs to this row.
    const size_t before = count_lines(log, row.level, row.message);
    // start also asserts that the state change did not fail, which is the other half of the test:
    // the failed setting is skipped and the element still starts.
    start(row.properties);
    EXPECT_EQ(count_lines(log, row.level, row.message), before + 1);
    stop();
  }
}

TEST_P(Element, CameraAndPixelFormatReadBackBeforeAndAfterStart) {
  harness();
  gint camera = 0;
  gchar* format = nullptr;
  g_object_get(h->element, "camera", &camera, "pixel-format", &format, nullptr);
  EXPECT_EQ(camera, -1);
  EXPECT_EQ(format, nullptr);
  // Changed after the element exists and before it starts, so the value read back below can only
  // come from the camera during start.
  cam->pixel_format = "BayerGB8";
  ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  g_object_get(h->element, "pixel-format", &format, nullptr);
  EXPECT_STREQ(format, "BayerGB8");
  g_free(format);
}

TEST_P(Element, CapsBeforeStartAreAny) {
  harness();
  kstest::LogCapture log(GetParam().category);
  GstCaps* caps = query_caps();
  EXPECT_TRUE(gst_caps_is_any(caps));
  gst_caps_unref(caps);
  // The message is matched with its trailing newline, which is part of the logged text.
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "no camera connected yet\n"));
}

// Caps announced after start, and whether set_caps takes an offer.
struct CapsRow {
  const char* element;
  const char* camera_format;  // nullptr: the camera's format cannot be read
  const char* announced;
  const char* offered;
  bool accepted;
};

// A format the plugin cannot map is announced without a format field, and the mapping differs per
// plugin: YCbCr422_8 gives YUY2 on flircamsrc but no format on hikcamsrc. Acceptance does not mean
// equality with the announced caps: the RGB8Packed row announces RGB and still takes an offer of
// BGR.
const CapsRow caps_rows[] = {
    {"flircamsrc", "BayerRG8", "video/x-bayer,format=rggb,width=640,height=480,framerate=30/1",
     "video/x-bayer,format=bggr", true},
    {"hikcamsrc", "BayerGR8", "video/x-bayer,format=grbg,width=640,height=480,framerate=30/1",
     "video/x-raw,format=GRAY8", false},
    {"flircamsrc", "BayerGB8", "video/x-bayer,format=gbrg,width=640,height=480,framerate=30/1",
     "video/x-bayer", true},
    {"hikcamsrc", "BayerBG8", "video/x-bayer,format=bggr,width=640,height=480,framerate=30/1",
     "video/x-bayer,format=bggr", true},
    {"flircamsrc", "BayerRG16", "video/x-bayer,width=640,height=480,framerate=30/1",
     "video/x-bayer", true},
    {"flircamsrc", "YUV422Packed", "video/x-raw,format=UYVY,width=640,height=480,framerate=30/1",
     "video/x-raw,format=UYVY", true},
    {"flircamsrc", "YCbCr422_8", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
     "video/x-raw,format=YUY2,width=640,height=480", true},
    {"hikcamsrc", "YUV422_8_UYVY", "video/x-raw,format=UYVY,width=640,height=480,framerate=30/1",
     "video/x-raw,format=UYVY", true},
    {"hikcamsrc", "YCbCr422_8", "video/x-raw,width=640,height=480,framerate=30/1",
     "video/x-raw,format=YUY2", false},
    {"flircamsrc", "RGB8Packed", "video/x-raw,format=RGB,width=640,height=480,framerate=30/1",
     "video/x-raw,format=BGR", true},
    {"hikcamsrc", "BGR8", "video/x-raw,width=640,height=480,framerate=30/1",
     "video/x-raw,format=BGR", false},
    {"hikcamsrc", "Mono8", "video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1",
     "video/x-raw,format=RGB", true},
    {"flircamsrc", "Mono8", "video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1",
     "video/x-raw,format=I420", false},
    {"flircamsrc", "Mono8", "video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1",
     "video/x-raw", false},
    {"hikcamsrc", "Mono8", "video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1",
     "video/x-bayer,format=rggb", false},
    {"flircamsrc", nullptr, "video/x-raw,width=640,height=480,framerate=30/1",
     "video/x-raw,format=GRAY8", true},
};

TEST_P(Element, CapsFollowTheCameraFormatAndSize) {
  // Before any streaming thread exists (see above); each refused offer is
  // logged with its own caps, which no other row offers.
  kstest::LogCapture log(GetParam().category);
  for (const CapsRow& row : caps_rows) {
    if (std::string(row.element) != GetParam().name) continue;
    SCOPED_TRACE(std::string(row.camera_format ? row.camera_format : "(none)") + " / " +
                 row.offered);
    cam->reset(GetParam().type);
    cam->pixel_format = row.camera_format ? row.camera_format : "";
    cam->pixel_format_readable = row.camera_format != nullptr;
    start();
    GstCaps* announced = query_caps();
    GstCaps* expected = gst_caps_from_string(row.announced);
    // Caps are compared by meaning and not as text, so the order of the fields in the table does
    // not matter.
    EXPECT_TRUE(gst_caps_is_equal(announced, expected)) << gst_caps_to_string(announced);
    gst_caps_unref(expected);
    gst_caps_unref(announced);

    GstCaps* offered = gst_caps_from_string(row.offered);
    // The class's own acceptance, without the caps event that
    // gst_base_src_set_caps would push next to the streaming thread's own
    // negotiation; only this offer's message counts.
    GstBaseSrc* src = GST_BASE_SRC(h->element);
    EXPECT_EQ(GST_BASE_SRC_GET_CLASS(src)->set_caps(src, offered), row.accepted);
    gchar* offered_text = gst_caps_to_string(offered);
    // The offer is serialised here so that the message can be matched as a whole, and a refused
    // offer must be logged exactly once.
    EXPECT_EQ(count_lines(log, GST_LEVEL_ERROR, std::string("Unsupported caps: ") + offered_text),
              row.accepted ? 0u : 1u);
    g_free(offered_text);
    gst_caps_unref(offered);
    stop();
  }
}

// After start the caps carry the rate the camera reports once everything is
// set, every buffer lasts one frame interval, and the latency is one frame.
TEST_P(Element, FrameRateDurationAndLatencyFollowTheResultingRate) {
  struct Row {
    const char* name;
    Properties properties;
    double camera_rate;
    bool rate_readable;
    int n;
    int d;
  };
  // The reported rate becomes a fraction: 30.5 is 61/2 and 81.42 is 4071/50. A rate that cannot be
  // read, is zero or is not finite gives 0/1, the GStreamer notation for no fixed rate, and so
  // does a triggered camera even though it reports 30.
  const Row rows[] = {
      {"whole rate", {}, 226.0, true, 226, 1},
      {"half frames", {}, 30.5, true, 61, 2},
      {"fractional rate", {}, 81.42, true, 4071, 50},
      {"rate unreadable", {}, 30.0, false, 0, 1},
      {"rate zero", {}, 0.0, true, 0, 1},
      {"rate not finite", {}, std::numeric_limits<double>::infinity(), true, 0, 1},
      {"triggered", {{"continuous", "false"}}, 30.0, true, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cam->reset(GetParam().type);
    cam->frame_rate = row.camera_rate;
    if (!row.rate_readable) cam->failing = {"get_camera_frame_rate"};
    Properties properties = row.properties;
    properties.push_back({"num-buffers", "2"});
    start(properties);
    GstCaps* caps = query_caps();
    gint n = -1;
    gint d = -1;
    EXPECT_TRUE(gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d))
        << gst_caps_to_string(caps);
    gst_caps_unref(caps);
    EXPECT_EQ(n, row.n);
    EXPECT_EQ(d, row.d);

    // One frame lasts d/n seconds, rounded down to whole nanoseconds: 61/2 gives 2000000000 / 61 =
    // 32786885. The check on n keeps the unknown rate 0/1 from becoming a division by zero.
    const GstClockTime interval =
        row.n > 0 ? gst_util_uint64_scale_int(GST_SECOND, row.d, row.n) : GST_CLOCK_TIME_NONE;
    GstQuery* latency = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(h->element, latency));
    gboolean live = FALSE;
    // Both start at 1 so that an expected 0 must have come from the query's answer and not from
    // the initial value.
    GstClockTime minimum = 1;
    GstClockTime maximum = 1;
    gst_query_parse_latency(latency, &live, &minimum, &maximum);
    gst_query_unref(latency);
    EXPECT_TRUE(live);
    // An unknown rate shows up differently in the two places: the latency is 0, while the buffers'
    // duration is GST_CLOCK_TIME_NONE.
    EXPECT_EQ(minimum, row.n > 0 ? interval : 0);
    EXPECT_EQ(maximum, minimum);

    // The element is already PAUSED from start, but a live source pushes nothing in that state, so
    // a recorder attached now still sees the first frame.
    StreamRecorder& stream = play();
    ASSERT_TRUE(stream.wait_eos());
    const std::vector<StreamRecorder::Frame> frames = stream.frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const StreamRecorder::Frame& frame : frames) EXPECT_EQ(frame.duration, interval);
    stop();
  }
}

// Before start and after stop nothing is known: a live source without latency.
TEST_P(Element, LatencyIsZeroWithoutAStartedCamera) {
  auto latency_of = [this] {
    GstQuery* query = gst_query_new_latency();
    EXPECT_TRUE(gst_element_query(h->element, query));
    gboolean live = FALSE;
    GstClockTime minimum = 1;
    GstClockTime maximum = 1;
    gst_query_parse_latency(query, &live, &minimum, &maximum);
    gst_query_unref(query);
    EXPECT_TRUE(live);
    EXPECT_EQ(maximum, minimum);
    return minimum;
  };
  harness();
  EXPECT_EQ(latency_of(), 0u);
  ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  // The scripted camera reports 30 frames per second by default, and both sides round down to
  // 33333333 ns.
  EXPECT_EQ(latency_of(), GST_SECOND / 30);
  // Going from PAUSED to READY runs the element's stop, after which the rate learned at start must
  // no longer count.
  gst_element_set_state(h->element, GST_STATE_READY);
  EXPECT_EQ(latency_of(), 0u);
}

TEST_P(Element, NegotiationFailsOnAnOfferTheElementRefuses) {
  // Without a format in the caps, downstream picks one the element does not
  // announce.
  cam->pixel_format = "Mono16";
  GError* error = nullptr;
  std::string launch =
      std::string(GetParam().name) + " num-buffers=2 ! video/x-raw,format=I420 ! fakesink";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  ASSERT_NE(pipeline, nullptr);
  kstest::RunResult result = kstest::run_pipeline(pipeline);
  gst_object_unref(pipeline);
  EXPECT_FALSE(result.eos);
  EXPECT_FALSE(result.error.empty());
  // The refusal has to come before the element asks the camera for a first frame.
  EXPECT_EQ(cam->count("get_one_frame"), 0u);
}

TEST_P(Element, NullStringPropertiesMeanNotSet) {
  harness({{"num-buffers", "2"}, {"continuous", "false"}});
  // Names and values alternate here, so each nullptr after a name is that property's value and
  // only the last one ends the list.
  g_object_set(h->element, "pixel-format", nullptr, "autogain", nullptr, "autoexposure", nullptr,
               "triggersource", nullptr, "triggerselector", nullptr, nullptr);
  StreamRecorder& stream = play();
  EXPECT_TRUE(stream.wait_eos());
  EXPECT_EQ(stream.frames().size(), 2u);
  // The camera's own format, no auto modes, no values under them, no
  // triggered mode without a source, and no software trigger.
  // (Read again after the settings, for the caps.)
  EXPECT_EQ(cam->count("get_pixel_format"), 2u);
  for (const char* slot : {"set_camera_auto_gain", "set_camera_gain", "set_camera_auto_exposure",
                           "set_camera_exposure", "set_camera_mode", "soft_trigger"}) {
    EXPECT_EQ(cam->count(slot), 0u) << slot;
  }
  gchar* source = nullptr;
  g_object_get(h->element, "triggersource", &source, nullptr);
  EXPECT_EQ(source, nullptr);
}

TEST_P(Element, ErrorsOnTheBusSayWhy) {
  struct Row {
    const char* name;
    Properties properties;
    std::function<void(kstest::TestCamera&)> script;
    std::string message;
  };
  // Each script breaks one step on the way from selecting a camera to stopping it. The row for a
  // failing stop limits the stream to one frame, since the stream must end by itself for that step
  // to be reached. The trigger row turns continuous off, because otherwise no trigger is sent.
  const Row rows[] = {
      {"no camera", {}, [](kstest::TestCamera& c) { c.camera_count = 0; }, "No camera found"},
      {"two cameras, none chosen",
       {},
       [](kstest::TestCamera& c) { c.camera_count = 2; },
       "2 cameras found and the \"camera\" property is not set: choose one by its id in the "
       "device list printed on the console"},
      {"camera id out of range",
       {{"camera", "2"}},
       [](kstest::TestCamera& c) { c.camera_count = 2; },
       "Camera id 2 is out of range: 2 camera(s) found (see the device list printed on the "
       "console)"},
      {"enumeration failed without a count",
       {},
       [](kstest::TestCamera& c) { c.failing = {"device_enumerate"}; },
       "No camera could be selected: none was found, or several were found and the \"camera\" "
       "property is not set (see the console)"},
      {"connection failed",
       {},
       [](kstest::TestCamera& c) { c.failing = {"connect_device"}; },
       "Could not connect to the camera"},
      {"acquisition failed",
       {},
       [](kstest::TestCamera& c) { c.failing = {"start_acquisition"}; },
       "Could not start the camera's acquisition"},
      {"trigger failed",
       {{"continuous", "false"}},
       [](kstest::TestCamera& c) { c.failing = {"soft_trigger"}; },
       "Could not trigger the camera by software"},
      {"no frame",
       {},
       [](kstest::TestCamera& c) { c.failing = {"get_one_frame"}; },
       "No frame from the camera within its time-out"},
      {"empty frame",
       {},
       [](kstest::TestCamera& c) { c.frame_bytes = 0; },
       "The camera delivered an empty frame"},
      {"acquisition cannot stop",
       {{"num-buffers", "1"}},
       [](kstest::TestCamera& c) { c.failing = {"stop_acquisition"}; },
       "Could not stop the camera's acquisition"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cam->reset(GetParam().type);
    // The script has to follow the reset, which would wipe it out, and precede the run, which
    // starts the threads that use the backend.
    row.script(*cam);
    EXPECT_EQ(run(row.properties).error, row.message);
  }
}

TEST_P(Element, StopClosesTheCamera) {
  harness({{"num-buffers", "1"}});
  EXPECT_TRUE(play().wait_eos());
  gst_element_set_state(h->element, GST_STATE_NULL);
  EXPECT_EQ(cam->count("disconnect_device"), 1u);
  // The shared record is read directly only now that the element is in NULL and no streaming
  // thread works on it any more.
  EXPECT_FALSE(symbol_of<KsCamerasrc>(GetParam(), "camobj")->connected);
}

// A camera that cannot be closed is reported, and the pipeline still reaches
// NULL: a failed stop would leave the source's pad active for good.
TEST_P(Element, StopThatCannotCloseTheCameraStillStops) {
  GstElement* pipeline = gst_parse_launch(
      (std::string(GetParam().name) + " num-buffers=1 ! fakesink").c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  // The warning comes while stopping: keep it past NULL.
  gst_pipeline_set_auto_flush_bus(GST_PIPELINE(pipeline), FALSE);
  // Set before the pipeline starts, while no other thread calls the backend.
  cam->failing = {"disconnect_device"};
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* eos = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GST_MESSAGE_EOS);
  ASSERT_NE(eos, nullptr);
  gst_message_unref(eos);
  // The failure to disconnect must not surface as a failed state change; it is looked for on the
  // bus as a warning instead.
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  GstMessage* warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
  ASSERT_NE(warning, nullptr);
  GError* error = nullptr;
  gst_message_parse_warning(warning, &error, nullptr);
  EXPECT_STREQ(error->message, "Could not disconnect the camera");
  g_error_free(error);
  gst_message_unref(warning);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  // One attempt only: a disconnect that fails is not tried again when the pipeline is destroyed.
  EXPECT_EQ(cam->count("disconnect_device"), 1u);
}

// A stop that could not stop acquisition or close the camera leaves the
// record as the backend is: nothing open, nothing acquiring. The next start,
// of the same element or of a new one, opens the camera and starts
// acquisition again, and frames flow.
TEST_P(Element, AFailedStopLeavesTheCameraReadyForTheNextStart) {
  const std::vector<std::set<std::string>> failures = {
      {"stop_acquisition"}, {"disconnect_device"}, {"stop_acquisition", "disconnect_device"}};
  for (const std::set<std::string>& failing : failures) {
    // Each set of failures is tried with the same element restarted and with a fresh one, six runs
    // in all, because a new instance resets the shared record and a restarted one does not.
    for (bool same_element : {true, false}) {
      SCOPED_TRACE(std::to_string(failing.size()) + " failing, first " + *failing.begin() +
                   (same_element ? ", same element" : ", new element"));
      cam->reset(GetParam().type);
      harness();
      ASSERT_TRUE(play().wait_frames(2));
      // The streaming thread is calling the backend at this moment, so the failures go in through
      // set_failing rather than by assigning the field, as is done in tests where nothing runs
      // yet.
      cam->set_failing(failing);
      gst_element_set_state(h->element, GST_STATE_NULL);
      cam->set_failing({});
      // Forgetting the calls here makes the counts below cover the second start alone: exactly one
      // connect and one start of acquisition show that neither was wrongly taken as still in
      // place.
      cam->forget_calls();
      if (!same_element) {
        stop();
        harness();
      }
      StreamRecorder& stream = play();
      EXPECT_TRUE(stream.wait_frames(2));
      EXPECT_EQ(cam->count("connect_device"), 1u);
      EXPECT_EQ(cam->count("start_acquisition"), 1u);
      stop();
    }
  }
}

// A new instance resets the shared settings but keeps tracking the camera
// another instance streams from, so that stop still closes it once.
TEST_P(Element, NewInstanceWhileStreamingKeepsTheCameraTracked) {
  harness();
  StreamRecorder& stream = play();
  ASSERT_TRUE(stream.wait_frames(2));
  // The record is the streaming thread's now: only the backend's calls
  // tell what became of the camera.
  GstElement* other = gst_element_factory_make(GetParam().name, nullptr);
  ASSERT_NE(other, nullptr);
  gst_object_unref(other);
  // The reset made the stream endless; a limit ends it, through end of stream.
  g_object_set(h->element, "num-buffers", G_GINT64_CONSTANT(4), nullptr);
  ASSERT_TRUE(stream.wait_eos());
  stop();
  EXPECT_EQ(cam->count("connect_device"), 1u);
  EXPECT_EQ(cam->count("start_acquisition"), 1u);
  EXPECT_EQ(cam->count("disconnect_device"), 1u);
}

// While one element streams, another of the same plugin cannot take the
// camera: its start fails with the holder's name and touches nothing, the
// stream goes on, and once the holder stops the camera is free again.
TEST_P(Element, ASecondElementCannotTakeTheCameraAnotherStreams) {
  struct Row {
    const char* name;
    Properties first;
    Properties second;
    std::string message;
  };
  // The long message appears only when both elements name a camera and the ids differ. If either
  // leaves the id unset, or both ask for the same one, the message just names the holder.
  const Row rows[] = {
      {"same camera", {}, {}, "camera in use by first"},
      {"same id", {{"camera", "0"}}, {{"camera", "0"}}, "camera in use by first"},
      {"id against none", {{"camera", "1"}}, {}, "camera in use by first"},
      {"other camera",
       {{"camera", "0"}},
       {{"camera", "1"}},
       "camera in use by first: this plugin streams one camera per process, so camera 1 cannot "
       "stream beside camera 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cam->reset(GetParam().type);
    cam->camera_count = 2;
    harness(row.first);
    // With two cameras and no id chosen, the first element would itself be refused for an
    // ambiguous choice, so rows without an id offer a single camera.
    if (row.first.empty()) cam->camera_count = 1;
    // The expected messages name the holder by its object name, so it has to be fixed instead of
    // generated.
    gst_object_set_name(GST_OBJECT(h->element), "first");
    StreamRecorder& stream = play();
    ASSERT_TRUE(stream.wait_frames(2));
    cam->forget_calls();

    // Without a frame limit: the record is shared, so one would end the stream.
    EXPECT_EQ(run(row.second).error, row.message);
    // Zero get_dev calls mean the refusal happens before the backend is asked for anything.
    // get_one_frame is not in the list, because the first element goes on calling it.
    for (const char* slot : {"get_dev", "init", "device_enumerate", "connect_device",
                             "disconnect_device", "stop_acquisition"}) {
      EXPECT_EQ(cam->count(slot), 0u) << slot;
    }
    const size_t delivered = stream.frames().size();
    EXPECT_TRUE(stream.wait_frames(delivered + 2));
    stop();
    EXPECT_EQ(cam->count("disconnect_device"), 1u);
    Properties again = row.first;
    again.push_back({"num-buffers", "1"});
    // With the holder stopped, a new element using the same properties must get the camera and
    // reach its end.
    EXPECT_TRUE(run(again).eos);
  }
}

// The plugin's device provider, and the devices its probe finds now.
struct Probe {
  // The provider's name is the element's with a suffix, such as "flircamsrcdeviceprovider". If
  // there is no such provider, both members stay null and the destructor copes with that.
  explicit Probe(const char* element) {
    provider =
        gst_device_provider_factory_get_by_name((std::string(element) + "deviceprovider").c_str());
    if (provider != nullptr) devices = gst_device_provider_get_devices(provider);
  }
  ~Probe() {
    // The list and a reference to each device in it belong to this object; an empty list is a null
    // pointer, which g_list_free_full accepts.
    g_list_free_full(devices, gst_object_unref);
    if (provider != nullptr) gst_object_unref(provider);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // The device is borrowed and lives only as long as the Probe.
  GstDevice* device(guint i) const { return GST_DEVICE(g_list_nth_data(devices, i)); }

  GstDeviceProvider* provider = nullptr;
  GList* devices = nullptr;
};

// What the backend may be asked while listing: which backend, and the list.
Calls listing_calls(const ElementCase& element) {
  return {"get_dev(" + std::to_string(static_cast<int>(element.type)) + ")", "list_cameras()"};
}

TEST_P(Element, ProviderListsEveryCameraWithoutOpeningAny) {
  cam->camera_count = 3;
  Probe probe(GetParam().name);
  ASSERT_NE(probe.provider, nullptr);
  ASSERT_EQ(g_list_length(probe.devices), 3u);
  // Comparing the full list rules out any init, selection or connection during listing, not just
  // the obvious connect_device.
  EXPECT_EQ(cam->calls(), listing_calls(GetParam()));
  for (guint i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    GstDevice* device = probe.device(i);
    const std::string serial = "TC000" + std::to_string(i);
    gchar* name = gst_device_get_display_name(device);
    EXPECT_EQ(std::string(name), "Test camera (" + serial + ")");
    g_free(name);
    EXPECT_TRUE(gst_device_has_classes(device, "Video/Source"));
    GstStructure* properties = gst_device_get_properties(device);
    ASSERT_NE(properties, nullptr);
    EXPECT_STREQ(gst_structure_get_string(properties, "device.model"), "Test camera");
    EXPECT_EQ(gst_structure_get_string(properties, "device.serial"), serial);
    gint index = -1;
    EXPECT_TRUE(gst_structure_get_int(properties, "device.index", &index));
    // This index is the number the element's "camera" property takes, which is how a device later
    // makes a source for its own camera.
    EXPECT_EQ(index, static_cast<gint>(i));
    gst_structure_free(properties);
    // Every format the element may announce once started, at any size.
    GstCaps* caps = gst_device_get_caps(device);
    // A size, rate or layout fixed in the device's caps would fail one of these samples: the sizes
    // run from 8x2 to 1440x1080, and 0/1 stands for a camera without a fixed rate.
    for (const char* started :
         {"video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1",
          "video/x-raw,format=UYVY,width=8,height=2,framerate=0/1",
          "video/x-bayer,format=rggb,width=1440,height=1080,framerate=226/1"}) {
      GstCaps* one = gst_caps_from_string(started);
      EXPECT_TRUE(gst_caps_is_subset(one, caps)) << started;
      gst_caps_unref(one);
    }
    GstCaps* foreign = gst_caps_from_string("video/x-raw,format=I420");
    // Shows that the device does not simply claim any caps, which the subset checks above would
    // also accept.
    EXPECT_FALSE(gst_caps_can_intersect(foreign, caps));
    gst_caps_unref(foreign);
    gst_caps_unref(caps);
  }
}

TEST_P(Element, ProviderFindsNothingWhenTheBackendCannotEnumerate) {
  cam->failing = {"list_cameras"};
  Probe failed(GetParam().name);
  // A listing that fails and one that finds no cameras look the same to the caller: an empty, and
  // therefore null, list.
  EXPECT_EQ(failed.devices, nullptr);
  cam->reset(GetParam().type);
  cam->camera_count = 0;
  Probe empty(GetParam().name);
  EXPECT_EQ(empty.devices, nullptr);
}

TEST_P(Element, DeviceMakesASourceSetToItsCamera) {
  cam->camera_count = 3;
  Probe probe(GetParam().name);
  ASSERT_EQ(g_list_length(probe.devices), 3u);
  h = gst_harness_new_with_element(gst_device_create_element(probe.device(2), "chosen"), nullptr,
                                   "src");
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(h->element)), GetParam().name);
  EXPECT_STREQ(GST_OBJECT_NAME(h->element), "chosen");
  gint camera = -1;
  gchar* serial = nullptr;
  g_object_get(h->element, "camera", &camera, "serial", &serial, nullptr);
  EXPECT_EQ(camera, 2);
  EXPECT_STREQ(serial, "TC0002");
  g_free(serial);
  cam->forget_calls();
  ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(cam->count("device_enumerate"), 1u);
  // The serial number is looked up in the list first.
  EXPECT_EQ(cam->calls()[2], "list_cameras()");
  EXPECT_EQ(cam->calls()[3], "device_enumerate(2)");
}

// Listing while an element streams asks the backend for the list only: the
// camera is neither selected, opened, closed nor stopped, and frames go on.
TEST_P(Element, ProbingWhileStreamingLeavesTheCameraAlone) {
  harness();
  StreamRecorder& stream = play();
  ASSERT_TRUE(stream.wait_frames(2));
  cam->forget_calls();
  {
    // The inner scope releases the devices and the provider before the calls are examined, so
    // anything their release did to the camera would show up too.
    Probe probe(GetParam().name);
    EXPECT_EQ(g_list_length(probe.devices), 1u);
  }
  Calls other;
  // The stream keeps fetching and returning frames during the listing, and how often depends on
  // timing, so those calls are left out before the comparison.
  for (const std::string& call : cam->calls()) {
    if (call != "get_one_frame()" && call != "release_capture_buffer()") other.push_back(call);
  }
  EXPECT_EQ(other, listing_calls(GetParam()));
  const size_t delivered = stream.frames().size();
  EXPECT_TRUE(stream.wait_frames(delivered + 2));
}

// Programs reach the record the elements use through the exported accessor.
TEST_P(Element, RecordAccessorGivesTheElementsRecord) {
  harness({{"camera", "3"}});
  auto accessor = symbol_of<KsCamerasrc*()>(GetParam(), "ks_camera_record");
  ASSERT_NE(accessor, nullptr);
  // Both symbols come from the same plugin library, so equal addresses show that the accessor
  // hands out the element's own record and not a copy.
  EXPECT_EQ(accessor(), symbol_of<KsCamerasrc>(GetParam(), "camobj"));
  EXPECT_EQ(accessor()->camera_id, 3);
}

// The last argument names each run after its element, as in
// Both/Element.StopClosesTheCamera/flircamsrc, where GoogleTest would otherwise use a plain index.
INSTANTIATE_TEST_SUITE_P(Both, Element, ::testing::Values(flir, hik),
                         [](const ::testing::TestParamInfo<ElementCase>& param) {
                           return std::string(param.param.name);
                         });

// An application that links both plugins: each plugin's calls reach only its
// own layer, record and backend.
TEST(BothPlugins, LinkedIntoOneProgramNeverCross) {
  // This test does not use the fixture, so it has to register the plugins and reset both cameras
  // by itself.
  register_plugins();
  kstest::TestCamera& flir_cam = backend_of(flir);
  kstest::TestCamera& hik_cam = backend_of(hik);
  ASSERT_NE(&flir_cam, &hik_cam);
  flir_cam.reset(CAMERA_TYPE_FLIR);
  hik_cam.reset(CAMERA_TYPE_HIK);
  // The two cameras are scripted differently so that crossed calls become visible: a width of 320
  // may turn up only in the flircamsrc record.
  flir_cam.width = 320;
  hik_cam.frame_bytes = 24;

  GError* error = nullptr;
  // Two separate branches in one pipeline, which reports EOS only when both sinks have finished.
  // The frame limits and camera ids differ, so each backend's calls can be told from the other's.
  GstElement* pipeline = gst_parse_launch(
      "flircamsrc name=f num-buffers=2 camera=0 ! fakesink "
      "hikcamsrc name=k num-buffers=3 ! fakesink",
      &error);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_TRUE(kstest::run_pipeline(pipeline).eos);

  EXPECT_EQ(flir_cam.count("get_dev"), 1u);
  EXPECT_EQ(flir_cam.calls().front(), "get_dev(2)");
  const Calls flir_calls = flir_cam.calls();
  EXPECT_NE(std::find(flir_calls.begin(), flir_calls.end(), "device_enumerate(0)"),
            flir_calls.end());
  const Calls hik_calls = hik_cam.calls();
  EXPECT_NE(std::find(hik_calls.begin(), hik_calls.end(), "device_enumerate(-1)"), hik_calls.end());
  EXPECT_EQ(flir_cam.count("get_one_frame"), 2u);
  EXPECT_EQ(hik_cam.calls().front(), "get_dev(1)");
  EXPECT_EQ(hik_cam.count("get_dev"), 1u);
  EXPECT_EQ(hik_cam.count("get_one_frame"), 3u);
  EXPECT_EQ(hik_cam.count("release_capture_buffer"), 0u);

  KsCamerasrc* flir_record = symbol_of<KsCamerasrc>(flir, "camobj");
  KsCamerasrc* hik_record = symbol_of<KsCamerasrc>(hik, "camobj");
  ASSERT_NE(flir_record, hik_record);
  EXPECT_EQ(flir_record->type, CAMERA_TYPE_FLIR);
  EXPECT_EQ(flir_record->camera_id, 0);
  EXPECT_EQ(flir_record->width, 320);
  EXPECT_EQ(hik_record->type, CAMERA_TYPE_HIK);
  EXPECT_EQ(hik_record->camera_id, -1);
  // This lookup calls get_dev once more, so it comes after the checks that count those calls.
  EXPECT_EQ(flir_record->dev, symbol_of<camera_dev*(unsigned char)>(flir, "get_dev")(2));
  gst_object_unref(pipeline);
}

}  // namespace
