// Both camera elements through thousands of start/stream/stop cycles while
// the stand-in SDKs fail random calls, delay frames past the time-out and
// deliver incomplete frames (on virtual time, so waits cost nothing). After
// every cycle: no SDK handle or image left alive, and the cycle ended as the
// element documents it — end of stream with every frame when the failures only
// hit settings (logged and skipped), else the element's error naming the step
// that failed, and never an error without a failure behind it. Every few
// cycles, and at the end, a cycle without failures must stream normally in
// the same process, on the same camera.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MvCameraControl.h"
#include "SpinnakerC.h"
#include "camerasrc_test_support.h"
#include "camsim.h"
#include "gst_test_support.h"

namespace {

using CallKey = std::pair<std::string, std::string>;  // SDK call, key ("" for any)

// Cycles with failures per element.
constexpr int kCycles = 2000;

struct Camera {
  const char* element;
  camsim_sdk sdk;
  int fault;           // the code forced failures return
  int timeout;         // the code of a frame that did not come in time
  int64_t timeout_us;  // the backend's wait for one frame
  // Calls whose failure ends the start, and calls that only acquisition
  // makes, whose failure ends the stream.
  std::set<CallKey> start_fatal;
  std::set<CallKey> stream_fatal;
  bool incomplete_fatal;  // an incomplete frame is not delivered
  // Calls that give an object back: when one fails, the SDK keeps the object
  // until the backend offers it again, at the next enumeration.
  std::set<CallKey> give_back;
  // The last write of a setting, and the line the element logs when it
  // fails and the setting is skipped.
  std::map<CallKey, std::string> skips;
};

// The element's skip lines, by the feature whose write failed.
const std::map<std::string, std::string> skip_lines = {
    {"Width", "Could not set camera width, ignoring"},
    {"OffsetX", "Could not set offsetx, ignoring"},
    {"Gain", "Could not configure camera gain value, ignoring"},
    {"Gamma", "property gamma not supported for given configuration, ignoring"},
    {"BlackLevel", "Could not set black level, ignoring"},
    {"ExposureTime", "Could not set camera exposure, ignoring"},
    {"ReverseX", "could not set flipx, ignoring"},
};

std::map<CallKey, std::string> skips_of(const char* int_write, const char* float_write,
                                        const char* bool_write, bool int_black_level) {
  std::map<CallKey, std::string> skips;
  for (const char* f : {"Width", "OffsetX"}) skips[{int_write, f}] = skip_lines.at(f);
  for (const char* f : {"Gain", "Gamma", "ExposureTime"})
    skips[{float_write, f}] = skip_lines.at(f);
  skips[{int_black_level ? int_write : float_write, "BlackLevel"}] = skip_lines.at("BlackLevel");
  skips[{bool_write, "ReverseX"}] = skip_lines.at("ReverseX");
  return skips;
}

const Camera flir = {
    "flircamsrc",
    CAMSIM_SPINNAKER,
    SPINNAKER_ERR_ERROR,
    SPINNAKER_ERR_TIMEOUT,
    1000000,
    {{"spinSystemGetInstance", ""},
     {"spinCameraListCreateEmpty", ""},
     {"spinSystemGetCameras", ""},
     {"spinCameraListGetSize", ""},
     {"spinCameraListGet", ""},
     {"spinCameraListClear", ""},
     {"spinCameraListDestroy", ""},
     {"spinCameraInit", ""},
     {"spinCameraGetNodeMap", ""}},
    {{"spinCameraBeginAcquisition", ""},
     {"spinCameraGetNextImageEx", ""},
     {"spinImageIsIncomplete", ""},
     {"spinImageGetBufferSize", ""},
     {"spinImageGetData", ""},
     {"spinCameraEndAcquisition", ""},
     {"spinNodeMapGetNode", "TriggerSoftware"},
     {"spinCommandExecute", "TriggerSoftware"}},
    true,
    {{"spinImageRelease", ""},
     {"spinCameraRelease", ""},
     {"spinCameraListDestroy", ""},
     {"spinSystemReleaseInstance", ""}},
    skips_of("spinIntegerSetValue", "spinFloatSetValue", "spinBooleanSetValue", false),
};

const Camera hik = {
    "hikcamsrc",
    CAMSIM_MVS,
    static_cast<int>(MV_E_UNKNOW),
    static_cast<int>(MV_E_NODATA),
    2000000,
    {{"MV_CC_EnumDevices", ""}, {"MV_CC_CreateHandle", ""}, {"MV_CC_OpenDevice", ""}},
    {{"MV_CC_GetIntValue", "PayloadSize"},
     {"MV_CC_StartGrabbing", ""},
     {"MV_CC_GetOneFrameTimeout", ""},
     {"MV_CC_StopGrabbing", ""},
     {"MV_CC_SetCommandValue", "TriggerSoftware"}},
    false,
    {{"MV_CC_DestroyHandle", ""}},
    skips_of("MV_CC_SetIntValue", "MV_CC_SetFloatValue", "MV_CC_SetBoolValue", true),
};

// The errors the element posts, by where it stopped.
const char* const start_errors[] = {
    "No camera found", "Could not connect to the camera", "Could not enumerate the cameras",
    "No camera could be selected: none was found, or several were found and the \"camera\" "
    "property is not set (see the console)"};
const char* const stream_errors[] = {
    "Could not start the camera's acquisition", "No frame from the camera within its time-out",
    "Could not trigger the camera by software", "Could not stop the camera's acquisition",
    "The camera delivered an empty frame",
    // Negotiation, when the camera's format could not be read: the element
    // names the caps it announced ("The camera delivers <caps>, which ...").
    "Internal data stream error.", "The camera delivers *"};

// An entry ending in '*' matches every text that begins with what precedes it.
bool one_of(const std::string& text, const char* const* texts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string entry = texts[i];
    if (text == entry) return true;
    if (!entry.empty() && entry.back() == '*' &&
        text.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0) {
      return true;
    }
  }
  return false;
}

template <size_t N>
bool one_of(const std::string& text, const char* const (&texts)[N]) {
  return one_of(text, texts, N);
}

// Properties a cycle may set, each with values the camera takes and ones it
// refuses, so that settings are applied, skipped and failed.
const std::vector<std::pair<const char*, std::vector<const char*>>> optional_properties = {
    {"pixel-format", {"Mono8", "BayerRG8", "RGB8Packed"}},
    {"width", {"32", "48", "9999"}},
    {"offsetx", {"0", "16", "9000"}},
    {"gain", {"0", "5.5", "9000"}},
    {"autogain", {"Off", "Continuous", "off"}},
    {"gamma", {"1", "0.5"}},
    {"binningh", {"1", "2"}},
    {"exposure", {"1000", "500000"}},
    {"autoexposure", {"Off", "Once"}},
    {"setfps", {"true", "false"}},
    {"fps", {"30", "500"}},
    {"flipx", {"true", "false"}},
};

struct Fault {
  enum Kind { Call, Delay, Incomplete } kind = Call;
  CallKey call;
  int after = 0;
  int times = 1;
  bool in_time = false;  // a delay shorter than the backend's wait
  std::string describe() const {
    if (kind == Delay) return in_time ? "a slow first frame" : "a first frame too late";
    if (kind == Incomplete) return "incomplete frames: " + std::to_string(times);
    return call.first + "(" + call.second + ") after " + std::to_string(after) + " times " +
           std::to_string(times);
  }
};

struct Cycle {
  std::vector<std::pair<std::string, std::string>> properties;
  int frames = 3;
  std::vector<Fault> faults;
  std::string describe() const {
    std::string text = "frames " + std::to_string(frames) + ";";
    for (const auto& p : properties) text += " " + p.first + "=" + p.second;
    text += ";";
    for (const Fault& f : faults) text += " [" + f.describe() + "]";
    return text;
  }
};

struct Outcome {
  bool eos = false;
  std::string error;
  int buffers = 0;
  std::vector<std::string> log;  // the element's own lines
};

void count_buffer(GstElement*, GstBuffer*, GstPad*, gpointer counter) {
  ++*static_cast<std::atomic<int>*>(counter);
}

void discard(const gchar*) {}

// One start/stream/stop of `element`, with a new element as an application
// would create it. With `keep`, the stopped pipeline is handed over instead
// of destroyed.
Outcome run_cycle(const Camera& camera, const Cycle& cycle, GstElement** keep = nullptr) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make(camera.element, "src");
  GstElement* sink = gst_element_factory_make("fakesink", "sink");
  EXPECT_NE(src, nullptr);
  // Frames are freed on the streaming thread, where they were made.
  g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  gst_element_link(src, sink);
  gst_util_set_object_arg(G_OBJECT(src), "haldebug", "1");
  gst_util_set_object_arg(G_OBJECT(src), "num-buffers", std::to_string(cycle.frames).c_str());
  for (const auto& p : cycle.properties) {
    gst_util_set_object_arg(G_OBJECT(src), p.first.c_str(), p.second.c_str());
  }
  std::atomic<int> buffers{0};
  g_signal_connect(sink, "handoff", G_CALLBACK(count_buffer), &buffers);

  Outcome outcome;
  kstest::LogCapture log(camera.sdk == CAMSIM_SPINNAKER ? "flir" : "hikcamsrc", GST_LEVEL_INFO);
  const kstest::RunResult result = kstest::run_pipeline(pipeline);
  g_signal_handlers_disconnect_by_func(sink, reinterpret_cast<gpointer>(count_buffer), &buffers);
  if (keep != nullptr) {
    *keep = pipeline;
  } else {
    gst_object_unref(pipeline);
  }
  outcome.eos = result.eos;
  outcome.error = result.error;
  EXPECT_TRUE(outcome.eos || !outcome.error.empty()) << "no end within 20 s: " << cycle.describe();
  outcome.buffers = buffers;
  for (const auto& line : log.lines()) outcome.log.push_back(line.text);
  return outcome;
}

// What struck during a cycle, read from the SDK's call log.
struct Struck {
  std::vector<CallKey> calls;  // calls that returned a forced failure
  bool late = false;           // a frame did not come in time
  bool incomplete = false;     // an incomplete frame was handed out
};

Struck what_struck(const Camera& camera) {
  Struck struck;
  for (const camsim_call& c : camsim::call_log(camera.sdk)) {
    if (c.result == camera.fault) struck.calls.push_back({c.call, c.key});
    const std::string call = c.call;
    const bool frame_call =
        call == "spinCameraGetNextImageEx" || call == "MV_CC_GetOneFrameTimeout";
    if (frame_call && c.result == camera.timeout) struck.late = true;
    if (frame_call && c.result == 0 && std::strncmp(c.detail, "incomplete", 10) == 0) {
      struck.incomplete = true;
    }
  }
  return struck;
}

bool in(const std::set<CallKey>& table, const CallKey& call) {
  return table.count(call) != 0 || table.count({call.first, ""}) != 0;
}

// The calls a full cycle makes, with their keys: where faults are placed.
std::vector<CallKey> calls_of_a_full_cycle(const Camera& camera) {
  Cycle full;
  for (const auto& p : optional_properties) full.properties.push_back({p.first, p.second[0]});
  full.properties.push_back({"continuous", "false"});
  camsim_log_clear(camera.sdk);
  const Outcome outcome = run_cycle(camera, full);
  EXPECT_TRUE(outcome.eos) << outcome.error;
  std::set<CallKey> seen;
  for (const camsim_call& c : camsim::call_log(camera.sdk)) seen.insert({c.call, c.key});
  return {seen.begin(), seen.end()};
}

Cycle random_cycle(std::mt19937& rng, const std::vector<CallKey>& calls) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  Cycle cycle;
  cycle.frames = 1 + static_cast<int>(pick(3));
  for (const auto& p : optional_properties) {
    if (pick(4) == 0) cycle.properties.push_back({p.first, p.second[pick(p.second.size())]});
  }
  if (pick(4) == 0) {
    cycle.properties.push_back({"continuous", "false"});
    cycle.properties.push_back({"triggersource", "Software"});
  }
  const size_t faults = 1 + pick(3);
  for (size_t i = 0; i < faults; ++i) {
    Fault fault;
    const size_t kind = pick(10);
    if (kind == 0) {
      fault.kind = Fault::Delay;
      fault.in_time = pick(2) == 0;
    } else if (kind == 1) {
      fault.kind = Fault::Incomplete;
      fault.times = 1 + static_cast<int>(pick(2));
    } else {
      fault.call = calls[pick(calls.size())];
      // Some rules hit the call whatever its key.
      if (pick(3) == 0) fault.call.second.clear();
      fault.after = static_cast<int>(pick(4));
      const int times[] = {1, 1, 2, -1};
      fault.times = times[pick(4)];
    }
    cycle.faults.push_back(fault);
  }
  return cycle;
}

void arm(const Camera& camera, const Cycle& cycle) {
  for (const Fault& f : cycle.faults) {
    switch (f.kind) {
      case Fault::Call:
        camsim_fail_call(camera.sdk, f.call.first.c_str(),
                         f.call.second.empty() ? nullptr : f.call.second.c_str(), camera.fault,
                         f.after, f.times);
        break;
      case Fault::Delay:
        camsim_set_frame_delay(camera.sdk, 0,
                               f.in_time ? camera.timeout_us / 2 : camera.timeout_us + 500000, 1);
        break;
      case Fault::Incomplete:
        camsim_set_incomplete_frames(camera.sdk, 0, f.times);
        break;
    }
  }
}

void disarm(const Camera& camera) {
  camsim_clear_failures(camera.sdk);
  camsim_set_frame_delay(camera.sdk, 0, 0, 0);
  camsim_set_incomplete_frames(camera.sdk, 0, 0);
}

// The SDK holds nothing for the element once it is stopped.
void expect_everything_given_back(const Camera& camera, const std::string& context) {
  EXPECT_EQ(camsim_live_handles(camera.sdk), 0) << context;
  EXPECT_EQ(camsim_images_outstanding(camera.sdk), 0) << context;
}

void expect_clean_cycle(const Camera& camera, const std::string& context) {
  Cycle clean;
  clean.frames = 3;
  camsim_log_clear(camera.sdk);
  const Outcome outcome = run_cycle(camera, clean);
  EXPECT_TRUE(outcome.eos && outcome.buffers == 3)
      << "a clean cycle after " << context << ": " << outcome.error << ", " << outcome.buffers
      << " buffers";
  expect_everything_given_back(camera, "clean cycle after " + context);
}

// The element of a faulty cycle started again without failures and without
// a frame limit: whatever the failures left in the record must not keep it
// from streaming.
void expect_restart_streams(const Camera& camera, GstElement* pipeline,
                            const std::string& context) {
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_util_set_object_arg(G_OBJECT(src), "num-buffers", "-1");
  std::atomic<int> buffers{0};
  const gulong handler = g_signal_connect(sink, "handoff", G_CALLBACK(count_buffer), &buffers);
  camsim_log_clear(camera.sdk);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string error;
  for (int waited = 0; waited < 2000 && buffers < 3; ++waited) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_MSECOND, GST_MESSAGE_ERROR);
    if (message == nullptr) continue;
    GError* e = nullptr;
    gst_message_parse_error(message, &e, nullptr);
    error = e->message;
    g_error_free(e);
    gst_message_unref(message);
    break;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  g_signal_handler_disconnect(sink, handler);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(src);
  EXPECT_GE(buffers, 3) << "the same element restarted after " << context << ": " << error;
  expect_everything_given_back(camera, "restart after " + context);
}

void check_outcome(const Camera& camera, const Cycle& cycle, const Outcome& outcome,
                   const Struck& struck, const std::string& context) {
  bool start_fatal = false;
  bool stream_fatal = struck.late || (struck.incomplete && camera.incomplete_fatal);
  for (const CallKey& call : struck.calls) {
    start_fatal = start_fatal || in(camera.start_fatal, call);
    stream_fatal = stream_fatal || in(camera.stream_fatal, call);
  }
  if (outcome.eos) {
    // Failed settings are skipped, and say so; the stream itself is whole.
    EXPECT_EQ(outcome.buffers, cycle.frames) << context;
    EXPECT_FALSE(start_fatal || stream_fatal) << "a fatal failure went unreported: " << context;
    for (const CallKey& call : struck.calls) {
      auto skip = camera.skips.find(call);
      if (skip == camera.skips.end()) continue;
      EXPECT_NE(std::find(outcome.log.begin(), outcome.log.end(), skip->second), outcome.log.end())
          << "no \"" << skip->second << "\" after " << call.first << "(" << call.second
          << ") failed: " << context;
    }
    return;
  }
  EXPECT_FALSE(outcome.error.empty()) << context;
  EXPECT_TRUE(one_of(outcome.error, start_errors) || one_of(outcome.error, stream_errors))
      << "an error the element does not give: " << outcome.error << "; " << context;
  EXPECT_FALSE(struck.calls.empty() && !struck.late && !struck.incomplete)
      << "an error without a failure: " << outcome.error << "; " << context;
  if (one_of(outcome.error, start_errors)) {
    EXPECT_EQ(outcome.buffers, 0) << context;
  }
  // Only stopping at the frame limit fails after the last frame.
  if (outcome.error == "Could not stop the camera's acquisition") {
    EXPECT_LE(outcome.buffers, cycle.frames) << context;
  } else {
    EXPECT_LT(outcome.buffers, cycle.frames) << context;
  }
}

void soak(const Camera& camera) {
  camsim_reset(camera.sdk);
  camsim_set_virtual_time(camera.sdk, 1);
  camsim_set_call_log(camera.sdk, 1);  // each cycle reads and clears it
  // Small frames: the cycles are about the calls, not the pixels.
  camsim_set_int(camera.sdk, 0, "Width", 64);
  camsim_set_int(camera.sdk, 0, "Height", 32);
  g_set_print_handler(discard);
  const std::vector<CallKey> calls = calls_of_a_full_cycle(camera);
  ASSERT_GT(calls.size(), 20u);
  expect_everything_given_back(camera, "the full cycle");

  std::mt19937 rng(20240611u + static_cast<unsigned>(camera.sdk));
  int eos = 0, errors = 0, failed_calls = 0, late = 0, incomplete = 0, clean = 0, restarts = 0;
  for (int i = 0; i < kCycles; ++i) {
    const Cycle cycle = random_cycle(rng, calls);
    const std::string context = "cycle " + std::to_string(i) + ": " + cycle.describe();
    camsim_log_clear(camera.sdk);
    // Every tenth cycle, halfway between the clean ones, keeps its element
    // for a restart.
    GstElement* kept = nullptr;
    arm(camera, cycle);
    const Outcome outcome = run_cycle(camera, cycle, i % 10 == 4 ? &kept : nullptr);
    const Struck struck = what_struck(camera);
    disarm(camera);
    check_outcome(camera, cycle, outcome, struck, context);
    bool refused = false;
    for (const CallKey& call : struck.calls) refused = refused || in(camera.give_back, call);
    if (!refused) expect_everything_given_back(camera, context);
    if (kept != nullptr) {
      expect_restart_streams(camera, kept, context);
      gst_object_unref(kept);
      ++restarts;
    }
    (outcome.eos ? eos : errors) += 1;
    failed_calls += static_cast<int>(struck.calls.size());
    late += struck.late;
    incomplete += struck.incomplete;
    if (i % 10 == 9) {
      expect_clean_cycle(camera, context);
      ++clean;
    }
    if (::testing::Test::HasFailure()) break;
  }
  expect_clean_cycle(camera, "the last cycle");
  g_set_print_handler(nullptr);
  std::printf(
      "%s: %d faulty cycles (%d to end of stream, %d to an error; %d failed SDK calls, "
      "%d late and %d incomplete frames), %d clean cycles, %d restarts of a faulty cycle's "
      "element\n",
      camera.element, eos + errors, eos, errors, failed_calls, late, incomplete, clean + 1,
      restarts);
}

}  // namespace

TEST(CameraSoak, FlirSurvivesFailingCalls) { soak(flir); }

TEST(CameraSoak, HikSurvivesFailingCalls) { soak(hik); }
