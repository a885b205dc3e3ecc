// hikcamsrc as GStreamer loads it (the plugin with its MVS backend, over the
// MVS stand-in): launch lines run to their end with the console captured, the
// stand-in's call log, and the backend's own table for what the element never
// shows.
#pragma once

#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "MvCameraControl.h"
#include "camerasrc_test_support.h"
#include "camsim.h"
#include "gst_ksl_dev.h"

namespace hiktest {

constexpr camsim_sdk kMvs = CAMSIM_MVS;

// What the process writes to standard output from construction to text().
class Console {
 public:
  Console() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~Console() { text(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Stops capturing (once) and returns what was written.
  std::string text() {
    if (file_ == nullptr) return captured_;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::rewind(file_);
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) captured_.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return captured_;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string captured_;
};

struct Run {
  kstest::RunResult result;
  std::string console;  // from PLAYING until the pipeline is back at NULL
  std::vector<GstBuffer*> buffers;
  GstElement* pipeline = nullptr;  // back at NULL, for reading properties
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    for (GstBuffer* b : buffers) gst_buffer_unref(b);
    if (pipeline != nullptr) gst_object_unref(pipeline);
  }
  // A property of the element named `name`, as text.
  std::string property(const char* name, const char* property) const {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (element == nullptr) return "(no element)";
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
    GValue raw = G_VALUE_INIT;
    g_value_init(&raw, spec->value_type);
    g_object_get_property(G_OBJECT(element), property, &raw);
    g_value_transform(&raw, &value);
    const char* text = g_value_get_string(&value);
    std::string read = text != nullptr ? text : "(null)";
    g_value_unset(&raw);
    g_value_unset(&value);
    gst_object_unref(element);
    return read;
  }
};

inline void keep_buffer(GstElement*, GstBuffer* buffer, GstPad*, gpointer run) {
  static_cast<Run*>(run)->buffers.push_back(gst_buffer_ref(buffer));
}

// Runs `launch` to end of stream or its first error. A fakesink named "sink"
// hands its buffers to the result.
inline void run(const std::string& launch, Run* out) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : launch);
  if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink")) {
    g_object_set(sink, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(keep_buffer), out);
    gst_object_unref(sink);
  }
  {
    Console console;
    out->result = kstest::run_pipeline(pipeline);
    out->console = console.text();
  }
  out->pipeline = pipeline;
}

// A fresh bench: one USB3 camera, factory settings, virtual time, the call
// log on.
inline void reset_bench() {
  camsim_reset(kMvs);
  camsim_set_virtual_time(kMvs, 1);
  camsim_set_call_log(kMvs, 1);  // the tests read what the backend called
}

// The logged calls, described ("MV_CC_SetEnumValue(TriggerMode, 1) = 0 [On]"),
// that `keep` selects.
inline std::vector<std::string> calls(const std::function<bool(const camsim_call&)>& keep) {
  std::vector<std::string> lines;
  for (const camsim_call& c : camsim::call_log(kMvs)) {
    if (keep(c)) lines.push_back(camsim::describe(c));
  }
  return lines;
}

// The logged calls with feature `key`.
inline std::vector<std::string> calls_on(const std::string& key) {
  return calls([&](const camsim_call& c) { return key == c.key; });
}

// The logged calls named `call`.
inline std::vector<std::string> calls_named(const std::string& call) {
  return calls([&](const camsim_call& c) { return call == c.call; });
}

inline double float_of(const char* feature) {
  double value = 0;
  EXPECT_TRUE(camsim_get_float(kMvs, 0, feature, &value, nullptr, nullptr)) << feature;
  return value;
}

inline int64_t int_of(const char* feature) {
  int64_t value = 0;
  EXPECT_TRUE(camsim_get_int(kMvs, 0, feature, &value, nullptr, nullptr, nullptr)) << feature;
  return value;
}

inline std::string entry_of(const char* feature) {
  char entry[64] = "";
  EXPECT_TRUE(camsim_get_enum(kMvs, 0, feature, entry, sizeof entry, nullptr)) << feature;
  return entry;
}

// A camera plugin's backend table, from the plugin GStreamer loaded.
inline camera_dev* backend_of(const char* plugin_name, camera_type type) {
  GstPlugin* plugin = gst_plugin_load_by_name(plugin_name);
  EXPECT_NE(plugin, nullptr);
  if (plugin == nullptr) return nullptr;
  void* library = dlopen(gst_plugin_get_filename(plugin), RTLD_NOW | RTLD_NOLOAD);
  gst_object_unref(plugin);
  EXPECT_NE(library, nullptr);
  if (library == nullptr) return nullptr;
  auto get_dev = reinterpret_cast<camera_dev* (*)(unsigned char)>(dlsym(library, "get_dev"));
  dlclose(library);  // GStreamer keeps the plugin loaded
  EXPECT_NE(get_dev, nullptr);
  return get_dev != nullptr ? get_dev(type) : nullptr;
}

inline camera_dev* backend() { return backend_of("hikcamsrc", CAMERA_TYPE_HIK); }

// False for a plugin built with the placeholder's empty table.
inline bool has_vendor_backend(const char* plugin_name, camera_type type) {
  camera_dev* dev = backend_of(plugin_name, type);
  return dev != nullptr && dev->init != nullptr;
}

// The table with the default camera chosen and open.
class Opened : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_bench();
    dev = backend();
    ASSERT_NE(dev, nullptr);
    *dev->print_level = 4;
    dev->init();
    ASSERT_TRUE(dev->device_enumerate(dev, -1));
    ASSERT_TRUE(dev->connect_device(dev));
    camsim_log_clear(kMvs);
  }
  void TearDown() override {
    if (dev == nullptr) return;
    EXPECT_TRUE(dev->disconnect_device(dev));
    *dev->print_level = 0;
    EXPECT_EQ(camsim_live_handles(kMvs), 0);
  }
  camera_dev* dev = nullptr;
};

}  // namespace hiktest
