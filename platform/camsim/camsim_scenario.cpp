// Scenario files: cameras, unplug and plug events and lost frames given from
// outside a program, so that the multi-camera, unplug and drop paths can be
// tried from gst-launch-1.0 (KS_CAMSIM_SCENARIO names the file). One line per
// camera or event, for one SDK:
//
//   mvs camera gige serial=00J00000042 model=MV-CA050-10GC
//   mvs at 2.5 unplug 0
//   spinnaker at 3 plug usb3 serial=21290099
//   spinnaker frame 10 drop 0 5     (once camera 0 has delivered 10 frames)
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camsim.h"
#include "camsim_model.h"

namespace camsim {
namespace {

constexpr size_t kMaxLineLength = 1024;
constexpr size_t kMaxLines = 10000;
constexpr double kMaxSeconds = 1e6;
constexpr long kMaxCameras = 256;
constexpr long kMaxDropped = 1000000;

bool parse_long(const std::string& word, long low, long high, long* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_seconds(const std::string& word, double* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(word.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeconds) return false;
  *out = v;
  return true;
}

bool parse_transport(const std::string& word, camsim_transport* out) {
  if (word == "usb3") {
    *out = CAMSIM_USB3;
    return true;
  }
  if (word == "gige") {
    *out = CAMSIM_GIGE;
    return true;
  }
  return false;
}

// key=value words after a camera's transport: serial, model, name.
bool parse_info(const std::vector<std::string>& words, size_t from, camsim_device_info* info,
                std::string* error) {
  for (size_t i = from; i < words.size(); ++i) {
    const size_t eq = words[i].find('=');
    const std::string key = words[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
    char* field = key == "serial"  ? info->serial
                  : key == "model" ? info->model
                  : key == "name"  ? info->user_name
                                   : nullptr;
    if (field == nullptr || eq == std::string::npos) {
      *error = "unknown camera setting \"" + words[i] + "\" (serial=, model=, name=)";
      return false;
    }
    if (value.empty() || !copy_text(value, field, sizeof info->serial)) {
      *error = "the " + key + " must have 1 to 63 characters";
      return false;
    }
  }
  return true;
}

// One line's words for this bench: a camera added now, or an event kept.
bool apply_line(Bench& b, const std::vector<std::string>& words, int64_t origin_us,
                bool* cameras_replaced, std::string* error) {
  const std::string& what = words.size() > 1 ? words[1] : std::string();
  if (what == "camera") {
    camsim_transport transport = CAMSIM_USB3;
    camsim_device_info info{};
    if (words.size() < 3 || !parse_transport(words[2], &transport)) {
      *error = "a camera needs its transport: usb3 or gige";
      return false;
    }
    if (transport == CAMSIM_GIGE && b.sdk == CAMSIM_SPINNAKER) {
      *error = "the Spinnaker stand-in simulates USB3 cameras only";
      return false;
    }
    if (!parse_info(words, 3, &info, error)) return false;
    if (!*cameras_replaced) {
      for (auto& c : b.cameras) c->plugged = false;
      b.cameras.clear();
      *cameras_replaced = true;
    }
    b.cameras.push_back(make_camera(b, transport, &info));
    return true;
  }
  ScheduledEvent event;
  if (what == "at") {
    double seconds = 0;
    if (words.size() < 4 || !parse_seconds(words[2], &seconds)) {
      *error = "\"at\" needs seconds from 0 to 1000000 and an event: unplug, plug or drop";
      return false;
    }
    event.at_us = origin_us + static_cast<int64_t>(std::llround(seconds * 1e6));
  } else if (what == "frame") {
    long frames = 0;
    if (words.size() < 4 || !parse_long(words[2], 0, kMaxDropped, &frames)) {
      *error = "\"frame\" needs a frame count from 0 to 1000000 and an event: unplug or drop";
      return false;
    }
    event.at_frame = frames;
  } else {
    *error = "expected \"camera\", \"at <seconds>\" or \"frame <count>\" after the SDK";
    return false;
  }
  const std::string& kind = words[3];
  long camera = 0;
  long frames = 0;
  if (kind == "unplug" && words.size() == 5 && parse_long(words[4], 0, kMaxCameras - 1, &camera)) {
    event.kind = ScheduledEvent::Unplug;
    event.camera = static_cast<int>(camera);
  } else if (kind == "drop" && words.size() == 6 &&
             parse_long(words[4], 0, kMaxCameras - 1, &camera) &&
             parse_long(words[5], 1, kMaxDropped, &frames)) {
    event.kind = ScheduledEvent::Drop;
    event.camera = static_cast<int>(camera);
    event.frames = static_cast<int>(frames);
  } else if (kind == "plug" && words.size() >= 5 && parse_transport(words[4], &event.transport)) {
    if (event.transport == CAMSIM_GIGE && b.sdk == CAMSIM_SPINNAKER) {
      *error = "the Spinnaker stand-in simulates USB3 cameras only";
      return false;
    }
    if (!parse_info(words, 5, &event.info, error)) return false;
    event.kind = ScheduledEvent::Plug;
  } else {
    *error =
        "unknown event: \"unplug <camera>\", \"plug usb3|gige [serial=...]\" or \"drop "
        "<camera> <frames>\"";
    return false;
  }
  if (event.at_frame >= 0) {
    if (event.kind == ScheduledEvent::Plug) {
      *error = "a camera is plugged in at a time (\"at\"), not at a frame count";
      return false;
    }
    b.frame_events.push_back(event);
    return true;
  }
  // Kept in time order; events of one time in the file's order.
  auto at = b.events.begin();
  while (at != b.events.end() && at->at_us <= event.at_us) ++at;
  b.events.insert(at, event);
  return true;
}

}  // namespace

bool load_scenario_locked(Bench& b, const char* path, std::string* error) {
  std::ifstream file(path != nullptr ? path : "");
  if (!file) {
    *error = std::string(path != nullptr ? path : "(none)") + ": cannot be read";
    return false;
  }
  const char* sdk_name = b.sdk == CAMSIM_MVS ? "mvs" : "spinnaker";
  const int64_t origin = now_us(b);
  bool replaced = false;
  std::string line;
  for (size_t number = 1; std::getline(file, line); ++number) {
    const std::string where = std::string(path) + ":" + std::to_string(number) + ": ";
    if (number > kMaxLines) {
      *error = where + "more than " + std::to_string(kMaxLines) + " lines";
      return false;
    }
    if (line.size() > kMaxLineLength) {
      *error = where + "a line longer than " + std::to_string(kMaxLineLength) + " characters";
      return false;
    }
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (words[0] != "mvs" && words[0] != "spinnaker") {
      *error = where + "a line begins with its SDK: mvs or spinnaker";
      return false;
    }
    if (words[0] != sdk_name) continue;
    std::string why;
    if (!apply_line(b, words, origin, &replaced, &why)) {
      *error = where + why;
      return false;
    }
  }
  return true;
}

void load_scenario_from_environment(Bench& b) {
  const char* path = std::getenv("KS_CAMSIM_SCENARIO");
  if (path == nullptr || path[0] == '\0') return;
  std::string error;
  if (!load_scenario_locked(b, path, &error)) {
    std::fprintf(stderr, "camera simulator scenario %s\n", error.c_str());
  }
}

namespace {

void carry_out(Bench& b, const ScheduledEvent& event) {
  const bool known = event.camera >= 0 && static_cast<size_t>(event.camera) < b.cameras.size();
  switch (event.kind) {
    case ScheduledEvent::Unplug:
      if (!known) break;
      b.cameras[static_cast<size_t>(event.camera)]->plugged = false;
      b.cameras.erase(b.cameras.begin() + event.camera);
      break;
    case ScheduledEvent::Plug:
      b.cameras.push_back(make_camera(b, event.transport, &event.info));
      break;
    case ScheduledEvent::Drop:
      if (known) b.cameras[static_cast<size_t>(event.camera)]->dropped_frames += event.frames;
      break;
  }
  b.cv.notify_all();
}

}  // namespace

void apply_due_events(Bench& b) {
  for (size_t i = 0; i < b.frame_events.size();) {
    const ScheduledEvent event = b.frame_events[i];
    const bool known = static_cast<size_t>(event.camera) < b.cameras.size();
    if (known && b.cameras[static_cast<size_t>(event.camera)]->acq.delivered >= event.at_frame) {
      b.frame_events.erase(b.frame_events.begin() + static_cast<std::ptrdiff_t>(i));
      carry_out(b, event);
    } else {
      ++i;
    }
  }
  if (b.events.empty()) return;
  const int64_t now = now_us(b);
  while (!b.events.empty() && b.events.front().at_us <= now) {
    const ScheduledEvent event = b.events.front();
    b.events.erase(b.events.begin());
    carry_out(b, event);
  }
}

int64_t next_event_us(const Bench& b) {
  return b.events.empty() ? INT64_MAX : b.events.front().at_us;
}

}  // namespace camsim

extern "C" int camsim_load_scenario(camsim_sdk sdk, const char* path, char* error, size_t len) {
  if (sdk != CAMSIM_SPINNAKER && sdk != CAMSIM_MVS) return 0;
  camsim::Bench& b = camsim::bench(sdk);
  std::lock_guard<std::mutex> hold(b.mutex);
  std::string why;
  const bool loaded = camsim::load_scenario_locked(b, path, &why);
  if (error != nullptr && len > 0) camsim::copy_text(loaded ? "" : why, error, len);
  return loaded ? 1 : 0;
}
