// The simulated camera model behind the stand-in SDKs: benches of cameras
// with GenICam-like node maps, acquisition timing, rendering, the handle
// table, forced failures and the call log. Used by the SDK front ends only;
// tests and demos use camsim.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "camsim.h"

namespace camsim {

// GigE Vision / PFNC pixel format codes, the values of the PixelFormat entries.
namespace pfnc {
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono10 = 0x01100003;
constexpr uint32_t Mono12 = 0x01100005;
constexpr uint32_t BayerGR8 = 0x01080008;
constexpr uint32_t BayerRG8 = 0x01080009;
constexpr uint32_t BayerGB8 = 0x0108000A;
constexpr uint32_t BayerBG8 = 0x0108000B;
constexpr uint32_t RGB8 = 0x02180014;
constexpr uint32_t BGR8 = 0x02180015;
constexpr uint32_t UYVY = 0x0210001F;  // YUV422Packed, YUV422_8_UYVY
constexpr uint32_t YUYV = 0x02100032;  // YUV422_8
constexpr uint32_t YCbCr422_8 = 0x0210003B;
}  // namespace pfnc

// What went wrong, in the model's terms; each front end maps it to its codes.
enum class Status {
  Ok,
  InvalidHandle,
  InvalidArgument,
  NotFound,
  WrongType,
  NotAvailable,
  AccessDenied,
  OutOfRange,
  NotInitialized,
  NotStreaming,
  AlreadyStreaming,
  InUse,
  Timeout,
  BufferTooSmall,
  DeviceLost,
};

constexpr unsigned kAllAccess =
    CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE | CAMSIM_WRITABLE;
constexpr unsigned kReadOnly = CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE;
constexpr unsigned kCommand = CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_WRITABLE;

struct Entry {
  std::string symbolic;
  int64_t value = 0;
  bool available = true;
};

struct Node {
  std::string name;
  camsim_node_type type = CAMSIM_NODE_NONE;
  unsigned flags = kAllAccess;
  bool locked_while_streaming = false;
  // Writable only while the node `gate` holds `gate_value`.
  std::string gate;
  int64_t gate_value = 0;
  // The value lives in this other node of the same map (two names, one value).
  std::string alias;
  int64_t ivalue = 0, imin = 0, imax = 0, iinc = 1;
  int64_t imax_limit = std::numeric_limits<int64_t>::max();  // from the camera's state
  double fvalue = 0, fmin = 0, fmax = 0;
  double fmax_limit = std::numeric_limits<double>::infinity();
  bool bvalue = false;
  std::string svalue;
  std::vector<Entry> entries;
  size_t current = 0;
  std::vector<std::string> children;
  int64_t executed = 0;
};

struct CAMSIM_API NodeMap {
  std::vector<Node> nodes;
  std::unordered_map<std::string, size_t> index;
  // Any node of that name, present or not.
  Node* raw(const std::string& name);
  const Node* raw(const std::string& name) const;
};

// Naming and ranges of a camera's node map.
enum class Family { Flir, Hik };

struct PendingFrame {
  bool valid = false;
  int64_t id = 0;
  int64_t ready_us = 0;
  bool incomplete = false;
};

struct Acquisition {
  bool running = false;
  int64_t started_us = 0;
  int64_t next_slot_us = 0;  // free-running: when the next frame is read out
  int64_t last_ready_us = 0;
  int64_t next_id = 0;
  int64_t delivered = 0;
  std::deque<int64_t> triggers;  // trigger times not yet turned into frames
  PendingFrame pending;
  int held = 0;  // frames lent to the application (Spinnaker images)
};

struct Camera {
  camsim_device_info info{};
  Family family = Family::Flir;
  NodeMap device;
  NodeMap tl;
  bool plugged = true;
  bool initialised = false;         // Spinnaker: spinCameraInit
  const void* opened_by = nullptr;  // MVS: the handle holding the device open
  Acquisition acq;
  int64_t delay_us = 0;
  int delay_frames = 0;
  int incomplete_frames = 0;
  int64_t dropped_frames = 0;             // the next frames the camera loses before delivering
  std::vector<unsigned char> sdk_record;  // the SDK's device record, stable storage
};

// Everything needed to draw one frame, taken under the lock.
struct FrameSpec {
  int64_t id = 0;
  int64_t timestamp_us = 0;
  uint32_t width = 0, height = 0;
  uint32_t pixel_format = 0;
  size_t size = 0;
  bool incomplete = false;
  uint32_t sensor_width = 0, sensor_height = 0;
  int64_t offset_x = 0, offset_y = 0;
  int64_t bin_h = 1, bin_v = 1;
  bool flip_x = false, flip_y = false;
  double gain = 1.0;   // linear factor
  double black = 0.0;  // added, 8-bit units
  double gamma = 0.0;  // 0: off
};

enum class HandleKind { System, CameraList, Camera, NodeMap, Node, Image, Device };

// An object handed out by an SDK; its address is the handle.
struct Handle {
  HandleKind kind = HandleKind::System;
  std::shared_ptr<Camera> camera;
  std::vector<std::shared_ptr<Camera>> list;  // camera list
  camsim_map map = CAMSIM_MAP_DEVICE;         // node map, node
  size_t node = 0;
  int entry = -1;                   // node: an enumeration entry when >= 0
  std::vector<unsigned char> data;  // image
  FrameSpec frame;
  bool opened = false;  // MVS device
  bool grabbing = false;
};

struct Rule {
  int code = 0;
  int after = 0;
  int times = 0;
};

// A scenario's event, due at a time of the bench's clock.
struct ScheduledEvent {
  enum Kind { Unplug, Plug, Drop };
  int64_t at_us = 0;
  int64_t at_frame = -1;  // >= 0: due once the camera delivered that many frames
  Kind kind = Unplug;
  int camera = -1;                           // Unplug, Drop
  int frames = 0;                            // Drop
  camsim_transport transport = CAMSIM_USB3;  // Plug
  camsim_device_info info{};                 // Plug; empty fields take the defaults
};

struct CAMSIM_API Bench {
  explicit Bench(camsim_sdk s);
  camsim_sdk sdk;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Camera>> cameras;
  std::unordered_map<const void*, std::unique_ptr<Handle>> handles;
  std::map<std::tuple<const Camera*, int, size_t, int>, void*> node_handles;
  std::map<std::pair<std::string, std::string>, Rule> rules;
  bool log_calls = false;  // camsim_set_call_log; kept across resets
  std::deque<camsim_call> log;
  std::map<std::string, std::map<std::string, size_t>> counts;
  bool virtual_time = false;
  int64_t virtual_now = 0;
  int64_t real_origin_ns = 0;
  uint64_t epoch = 0;      // bumped by reset: waiting calls give up
  int waiting = 0;         // calls blocked for a frame
  void* system = nullptr;  // Spinnaker's system singleton
  int system_refs = 0;
  int next_serial = 0;
  std::vector<ScheduledEvent> events;        // a scenario's, in time order; cleared by reset
  std::vector<ScheduledEvent> frame_events;  // a scenario's, due at frame counts
};

// The bench of an SDK; created with its default camera on first use.
CAMSIM_API Bench& bench(camsim_sdk sdk);

// Resets a bench; the caller holds its lock.
CAMSIM_API void reset_locked(Bench& b);

// --- Scenarios (camsim_scenario.cpp; bench lock held) ---
// Adds a scenario file's cameras (replacing the bench's when it names any)
// and events (times from now) for this bench's SDK; false with the reason.
CAMSIM_API bool load_scenario_locked(Bench& b, const char* path, std::string* error);
// The file KS_CAMSIM_SCENARIO names, when a bench is built; errors go to
// standard error and leave the bench as it is.
CAMSIM_API void load_scenario_from_environment(Bench& b);
// Carries out the events that are due.
CAMSIM_API void apply_due_events(Bench& b);
// When the next event is due, INT64_MAX when none is.
CAMSIM_API int64_t next_event_us(const Bench& b);

// One SDK call: holds the bench's lock for its whole duration and, when the
// log is on, appends itself to it when it ends.
class CAMSIM_API Call {
 public:
  Call(camsim_sdk sdk, const char* name);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void key(const std::string& k);
  void value(const std::string& v);
  void detail(const std::string& d);
  // True (with the code) when a forced-failure rule strikes this call; to be
  // asked once, after the key is known.
  bool forced(int* code);
  int done(int code) {
    entry_.result = code;
    return code;
  }

  Bench& bench;
  std::unique_lock<std::mutex> lock;

 private:
  camsim_call entry_{};
};

// --- Handles (bench lock held) ---
CAMSIM_API void* add_handle(Bench& b, std::unique_ptr<Handle> h);
CAMSIM_API Handle* find_handle(Bench& b, const void* h, HandleKind kind);
CAMSIM_API void remove_handle(Bench& b, const void* h);
// The one handle of a camera's node map, or of one of its nodes or entries.
CAMSIM_API void* node_map_handle(Bench& b, const std::shared_ptr<Camera>& c, camsim_map map);
CAMSIM_API void* node_handle(Bench& b, const std::shared_ptr<Camera>& c, camsim_map map,
                             size_t node, int entry);

// --- Cameras ---
CAMSIM_API std::shared_ptr<Camera> make_camera(Bench& b, camsim_transport transport,
                                               const camsim_device_info* info);
CAMSIM_API NodeMap& map_of(Camera& c, camsim_map map);

// --- Nodes (bench lock held) ---
// A present node of that name, or null.
CAMSIM_API Node* find_node(Camera& c, camsim_map map, const char* name);
// The node holding the value (itself, or its alias target).
CAMSIM_API Node& storage(Camera& c, camsim_map map, Node& n);
CAMSIM_API unsigned effective_access(Camera& c, camsim_map map, Node& n);
// Integer view of an integer, boolean or enumeration node.
CAMSIM_API int64_t int_value(Camera& c, camsim_map map, Node& n);
CAMSIM_API int64_t int_max(const Node& n);
CAMSIM_API double float_max(const Node& n);

// Checked operations as an SDK performs them.
CAMSIM_API Status check_read(Camera& c, camsim_map map, Node& n, camsim_node_type type);
CAMSIM_API Status check_write(Camera& c, camsim_map map, Node& n, camsim_node_type type);
CAMSIM_API Status set_int(Camera& c, camsim_map map, Node& n, int64_t v);
// `single`: the value came as a 32-bit float, so the bounds are compared in
// that precision (a maximum read as float and written back is in range).
CAMSIM_API Status set_float(Camera& c, camsim_map map, Node& n, double v, bool single);
CAMSIM_API Status set_bool(Camera& c, camsim_map map, Node& n, bool v);
// Selects the available entry with that value.
CAMSIM_API Status set_enum_value(Camera& c, camsim_map map, Node& n, int64_t v);
CAMSIM_API Status execute(Bench& b, Camera& c, camsim_map map, Node& n);
// The value as text, as GenICam's ToString gives it.
CAMSIM_API Status to_string(Camera& c, camsim_map map, Node& n, std::string* out);
// Index of the entry named `symbolic`, or -1.
CAMSIM_API int entry_index(const Node& n, const std::string& symbolic);

// Writes a value bypassing access (control interface) and updates the camera.
CAMSIM_API void force_int(Camera& c, Node& n, int64_t v);
CAMSIM_API void force_float(Camera& c, Node& n, double v);
CAMSIM_API void force_entry(Camera& c, Node& n, size_t entry);
// Recomputes derived values and bounds after any change.
CAMSIM_API void refresh(Camera& c);

// --- Acquisition (bench lock held) ---
CAMSIM_API Status begin_acquisition(Bench& b, Camera& c);
CAMSIM_API Status end_acquisition(Bench& b, Camera& c);
// Waits (at most `timeout_us`, negative: no limit) for the next frame. With
// `max_held` > 0 no frame comes while that many are lent out. The lock is
// released while waiting; the camera is held by value so that a reset in the
// meantime cannot free it.
CAMSIM_API Status next_frame(Call& call, std::shared_ptr<Camera> c, int64_t timeout_us,
                             int max_held, FrameSpec* out);
// Draws the frame into `dst` (spec.size bytes); needs no lock.
CAMSIM_API void render(const FrameSpec& spec, unsigned char* dst);
CAMSIM_API size_t bytes_per_pixel(uint32_t pixel_format);
CAMSIM_API int64_t now_us(Bench& b);

// --- Text helpers ---
CAMSIM_API std::string number(int64_t v);
CAMSIM_API std::string number(double v);
// Copies text into a fixed buffer, always terminated; false when it was cut.
CAMSIM_API bool copy_text(const std::string& s, char* dst, size_t len);

}  // namespace camsim
