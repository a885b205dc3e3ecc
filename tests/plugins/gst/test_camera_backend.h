// A scriptable camera backend of the tests' own: a full camera_dev table
// whose operations record every call with its arguments and answer as the
// test says. Built into the layer's unit tests and into test variants of both
// camera plugins; each copy is reached through its table's `priv`
// (get_dev(type)->priv), so a test can tell the two plugins' backends apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gst_ksl_dev.h"

namespace kstest {

struct TestCamera {
  // Refills every slot, forgets the calls and restores the answers below.
  // Frames are lent until released (Spinnaker) unless `type` is the MVS one,
  // whose frames are heap blocks handed over.
  void reset(camera_type type) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      log.clear();
      fault_log.clear();
      lent_frame.clear();
      lent = 0;
      delivered = 0;
      camera_count = 1;
      width = 640;
      height = 480;
      pixel_format = "Mono8";
      pixel_format_readable = true;
      frame_rate = 30.0;
      frame_bytes = 16;
      heap_frames = type == CAMERA_TYPE_HIK;
      failing.clear();
      print_level = 0;
    }
    refill_table();
  }

  // What the camera answers.
  int camera_count = 1;  // reported to the layer by device_enumerate
  int64_t width = 640;   // the "Width" feature
  int64_t height = 480;  // the "Height" feature
  std::string pixel_format = "Mono8";
  bool pixel_format_readable = true;
  double frame_rate = 30.0;  // get_camera_frame_rate
  uint32_t frame_bytes = 16;
  bool heap_frames = false;
  // Operations (slot names) that report failure.
  std::set<std::string> failing;
  // A test sets the answers before the element starts; the operations read
  // them under `mutex`, after the start's own calls, which take it too.

  // What it was asked, e.g. "set_camera_width(640)", in order.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(mutex);
    return log;
  }
  // The calls without the feature-name look-ups.
  std::vector<std::string> settings_calls() const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
      if (call.compare(0, 17, "get_feature_name(") != 0) out.push_back(call);
    }
    return out;
  }
  // Changes the failing operations while an element may be streaming.
  void set_failing(const std::set<std::string>& slots) {
    std::lock_guard<std::mutex> hold(mutex);
    failing = slots;
  }
  void forget_calls() {
    std::lock_guard<std::mutex> hold(mutex);
    log.clear();
  }
  // The calls whose operation is `slot`.
  size_t count(const std::string& slot) const {
    size_t n = 0;
    for (const std::string& call : calls()) {
      if (call.compare(0, slot.size() + 1, slot + "(") == 0) ++n;
    }
    return n;
  }
  // Frames handed out and not given back yet (lent frames only).
  int frames_lent() const {
    std::lock_guard<std::mutex> hold(mutex);
    return lent;
  }
  // Protocol faults seen, e.g. a frame requested while one is still lent.
  std::vector<std::string> faults() const {
    std::lock_guard<std::mutex> hold(mutex);
    return fault_log;
  }

  // Used by the operations. The methods are inline so that a test reaches
  // either plugin's copy through its table; only the table's own code is not.
  void record(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back(call);
  }
  bool fails(const char* slot) const {
    std::lock_guard<std::mutex> hold(mutex);
    return failing.count(slot) > 0;
  }
  void (*refill_table)() = nullptr;
  camera_dev* dev = nullptr;
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::string> fault_log;
  std::vector<uint8_t> lent_frame;
  int lent = 0;
  int delivered = 0;
  int32_t print_level = 0;
};

// The backend's state behind a table this backend filled.
inline TestCamera& test_camera(camera_dev* dev) { return *static_cast<TestCamera*>(dev->priv); }

}  // namespace kstest
