#include "test_camera_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gst_ksl_internal.h"

namespace kstest {
namespace {

// The table's slots take plain functions and captureless lambdas, so they can share data only
// through these two globals.
TestCamera state;
camera_dev table;

// The overloads decide how an argument looks in the log. A plain int would be ambiguous between
// bool, int64_t and double, which is why callers widen int32_t values to int64_t first.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }
std::string text(bool b) { return b ? "true" : "false"; }
std::string text(int64_t v) { return std::to_string(v); }
// %g keeps six significant digits and drops trailing zeros, so 30.0 is logged as "30" and
// 1234567.0 as "1.23457e+06". Expected strings in tests have to follow that form.
std::string text(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}

// Records "slot(args)" and answers as scripted.
bool answer(const char* slot, const std::string& args = "") {
  // The call is logged before the script is consulted, so a failing operation shows up in the log
  // too. Both steps take state.mutex, so a caller must not hold it here.
  state.record(std::string(slot) + "(" + args + ")");
  return !state.fails(slot);
}

const void* next_frame(camera_dev*, uint32_t* size) {
  if (!answer("get_one_frame")) return nullptr;
  std::lock_guard<std::mutex> hold(state.mutex);
  const int number = state.delivered;
  const uint8_t fill = static_cast<uint8_t>(state.delivered++);
  // Numbered from 0, a millisecond apart on the camera's clock.
  ksl_report_frame(true, static_cast<uint64_t>(number), true,
                   static_cast<uint64_t>(number) * 1000000u);
  *size = state.frame_bytes;
  if (state.heap_frames) {
    void* block = std::malloc(state.frame_bytes > 0 ? state.frame_bytes : 1);
    std::memset(block, fill, state.frame_bytes);
    return block;
  }
  if (state.lent > 0) state.fault_log.push_back("frame requested while one is lent");
  // One byte at least, so that an empty frame still has an address.
  state.lent_frame.assign(state.frame_bytes > 0 ? state.frame_bytes : 1, fill);
  ++state.lent;
  return state.lent_frame.data();
}

// The return is booked even when the operation is scripted to fail; the script changes only the
// reported result.
bool release_frame(camera_dev*) {
  bool ok = answer("release_capture_buffer");
  std::lock_guard<std::mutex> hold(state.mutex);
  // Without this branch an extra release would drive lent below zero and hide a later frame that
  // is never returned.
  if (state.lent == 0) {
    state.fault_log.push_back("release without a lent frame");
  } else {
    --state.lent;
    // The SDK reuses a frame it got back: an element that kept pointing at
    // it instead of copying would now push these bytes.
    std::fill(state.lent_frame.begin(), state.lent_frame.end(), uint8_t{0xEE});
  }
  return ok;
}

bool enumerate(camera_dev*, int32_t camera_id) {
  if (!answer("device_enumerate", text(int64_t{camera_id}))) return false;
  const int count = state.camera_count;
  ksl_report_camera_count(count);
  if (count == 0) return false;
  const bool chosen = camera_id < 0 ? count == 1 : camera_id < count;
  if (chosen) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "TC%04d", camera_id < 0 ? 0 : camera_id);
    ksl_report_chosen_camera("Test camera", serial);
  }
  return chosen;
}

// Features other than Width and Height read as 0 and still succeed. On a scripted failure *value
// is left as the caller had it, unlike the boolean and float readers, which write their default
// first.
bool get_integer(camera_dev*, const char* feature, int64_t* value) {
  if (!answer("get_integer_feature_value", text(feature))) return false;
  if (feature != nullptr && std::strcmp(feature, "Width") == 0) {
    *value = state.width;
  } else if (feature != nullptr && std::strcmp(feature, "Height") == 0) {
    *value = state.height;
  } else {
    *value = 0;
  }
  return true;
}

void fill_table() {
  // Starting from an empty table also undoes slots a test replaced, because TestCamera::reset runs
  // this function again.
  table = camera_dev{};
  table.init = [] { answer("init"); };
  table.device_enumerate = enumerate;
  table.connect_device = [](camera_dev*) { return answer("connect_device"); };
  table.disconnect_device = [](camera_dev*) { return answer("disconnect_device"); };
  table.start_acquisition = [](camera_dev*) { return answer("start_acquisition"); };
  table.stop_acquisition = [](camera_dev*) { return answer("stop_acquisition"); };
  table.get_one_frame = next_frame;
  table.get_feature_name = [](propid id) -> const char* {
    return answer("get_feature_name", text(int64_t{id})) ? ksl_feature_name(id) : nullptr;
  };
  table.release_capture_buffer = release_frame;
  table.set_camera_offsetx = [](camera_dev*, int64_t v) {
    return answer("set_camera_offsetx", text(v));
  };
  table.set_camera_offsety = [](camera_dev*, int64_t v) {
    return answer("set_camera_offsety", text(v));
  };
  // Like a camera, it is then in the format it took.
  table.set_pixel_format = [](camera_dev*, const char* name) {
    // A refused format returns before the store, so get_pixel_format goes on reporting the
    // previous one. A null name is accepted but changes nothing.
    if (!answer("set_pixel_format", text(name))) return false;
    if (name != nullptr) {
      std::lock_guard<std::mutex> hold(state.mutex);
      state.pixel_format = std::string(name);
    }
    return true;
  };
  table.get_pixel_format = [](camera_dev*) -> const char* {
    // Two switches give null here: the slot listed as failing, or pixel_format_readable turned
    // off.
    if (!answer("get_pixel_format") || !state.pixel_format_readable) return nullptr;
    // The pointer goes straight into state.pixel_format, so it holds only until the next accepted
    // format or reset.
    return state.pixel_format.c_str();
  };
  table.set_camera_width = [](camera_dev*, int64_t v) {
    return answer("set_camera_width", text(v));
  };
  table.set_camera_height = [](camera_dev*, int64_t v) {
    return answer("set_camera_height", text(v));
  };
  table.set_frame_rate = [](camera_dev*, double v) { return answer("set_frame_rate", text(v)); };
  table.set_frame_rate_enable = [](camera_dev*, bool on) {
    return answer("set_frame_rate_enable", text(on));
  };
  table.get_camera_frame_rate = [](camera_dev*) {
    // A failed read is reported as -1.0, since this slot has no separate success flag.
    return answer("get_camera_frame_rate") ? state.frame_rate : -1.0;
  };
  table.set_camera_black_level = [](camera_dev*, double v) {
    return answer("set_camera_black_level", text(v));
  };
  table.set_camera_auto_gain = [](camera_dev*, const char* mode) {
    return answer("set_camera_auto_gain", text(mode));
  };
  table.set_camera_gain = [](camera_dev*, double v) { return answer("set_camera_gain", text(v)); };
  table.set_camera_gamma = [](camera_dev*, double v) {
    return answer("set_camera_gamma", text(v));
  };
  table.set_camera_binningh = [](camera_dev*, int32_t v) {
    return answer("set_camera_binningh", text(int64_t{v}));
  };
  table.set_camera_binningv = [](camera_dev*, int32_t v) {
    return answer("set_camera_binningv", text(int64_t{v}));
  };
  table.set_camera_mode = [](camera_dev*, bool continuous, const char* source,
                             const char* selector) {
    return answer("set_camera_mode",
                  text(continuous) + ", " + text(source) + ", " + text(selector));
  };
  table.set_camera_auto_exposure = [](camera_dev*, const char* mode) {
    return answer("set_camera_auto_exposure", text(mode));
  };
  table.set_camera_exposure = [](camera_dev*, double v) {
    return answer("set_camera_exposure", text(v));
  };
  table.soft_trigger = [](camera_dev*) { return answer("soft_trigger"); };
  table.set_boolean_feature_value = [](camera_dev*, const char* feature, bool v) {
    return answer("set_boolean_feature_value", text(feature) + ", " + text(v));
  };
  table.get_boolean_feature_value = [](camera_dev*, const char* feature, bool* v) {
    *v = false;
    return answer("get_boolean_feature_value", text(feature));
  };
  table.set_integer_feature_value = [](camera_dev*, const char* feature, int64_t v) {
    return answer("set_integer_feature_value", text(feature) + ", " + text(v));
  };
  table.get_integer_feature_value = get_integer;
  table.set_float_feature_value = [](camera_dev*, const char* feature, double v) {
    return answer("set_float_feature_value", text(feature) + ", " + text(v));
  };
  table.get_float_feature_value = [](camera_dev*, const char* feature, double* v) {
    *v = 0.0;
    return answer("get_float_feature_value", text(feature));
  };
  table.set_string_feature_value = [](camera_dev*, const char* feature, const char* v) {
    return answer("set_string_feature_value", text(feature) + ", " + text(v));
  };
  table.get_string_feature_value = [](camera_dev*, const char* feature, const char** v) {
    *v = "";
    return answer("get_string_feature_value", text(feature));
  };
  table.set_enum_feature_value = [](camera_dev*, const char* feature, const char* entry) {
    return answer("set_enum_feature_value", text(feature) + ", " + text(entry));
  };
  table.get_enum_feature_value = [](camera_dev*, const char* feature, char* buffer) {
    std::snprintf(buffer, 256, "%s", "Entry");
    return answer("get_enum_feature_value", text(feature));
  };
  // test_camera() casts priv straight back to TestCamera, so it must hold the address of the state
  // object itself.
  table.priv = &state;
  table.print_level = &state.print_level;
  state.dev = &table;
}

}  // namespace

}  // namespace kstest

// The first call fills the table; a test resets it with TestCamera::reset.
camera_dev* get_dev(unsigned char type) {
  // Only the first call's type has an effect, choosing between heap and lent frames. A later call
  // with another type is merely logged.
  static bool filled = false;
  if (!filled) {
    // The hook must be set before reset, which calls it without a null check.
    kstest::state.refill_table = kstest::fill_table;
    kstest::state.reset(static_cast<camera_type>(type));
    filled = true;
  }
  // Logged after the reset, which clears the log, so the first call is recorded as well.
  kstest::state.record("get_dev(" + std::to_string(type) + ")");
  return &kstest::table;
}

// The cameras of the bench, named after their position; no state changes.
int ksl_list_cameras(camera_dev*, KsCameraInfo* cameras, int capacity) {
  // The count returned is the total, even if fewer entries fit: three cameras with a capacity of 2
  // write two entries and return 3. Failure is scripted under the name "list_cameras" and gives
  // -1.
  if (!kstest::answer("list_cameras")) return -1;
  const int count = kstest::state.camera_count;
  for (int i = 0; i < count && i < capacity; ++i) {
    std::snprintf(cameras[i].model, sizeof cameras[i].model, "Test camera");
    std::snprintf(cameras[i].serial, sizeof cameras[i].serial, "TC%04d", i);
  }
  return count;
}

// Every feature answers as an enumeration of two entries, the first current.
int ksl_enum_entries(camera_dev*, const char* feature, KsEntryName* entries, int capacity,
                     KsEntryName* current) {
  if (!kstest::answer("enum_entries", kstest::text(feature))) return -1;
  const char* names[] = {"EntryA", "EntryB"};
  int count = 0;
  for (const char* name : names) {
    if (count < capacity) std::snprintf(entries[count++].text, sizeof entries[0].text, "%s", name);
  }
  if (current != nullptr) std::snprintf(current->text, sizeof current->text, "%s", names[0]);
  return count;
}

// Frames come lent or as heap blocks only.
uint32_t ksl_frame_capacity(camera_dev*) { return 0; }
bool ksl_get_one_frame_into(camera_dev*, void*, uint32_t, uint32_t*) { return false; }
