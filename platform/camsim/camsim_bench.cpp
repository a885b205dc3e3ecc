// Benches, the per-call guard (lock, forced failures, log), handles, clock.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "camsim_model.h"

namespace camsim {

// Keeps one bench of simulated cameras per SDK and the machinery that each SDK call passes
// through. A Call locks its bench for as long as it lives, asks forced() whether a rule makes it
// fail, and leaves its entry in the log when it is destroyed. Handles given to the application are
// addresses looked up in the bench's map, so an unknown one is refused without being dereferenced.
// Functions that take a Bench& do no locking themselves and rely on the caller's lock. Time comes
// from now_us, either real or virtual.
void build_maps(Camera& c);  // camsim_nodes.cpp

namespace {

constexpr size_t kLogCapacity = 100000;

// Monotonic, so a change of the system's wall clock cannot move frame times.
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void fill(char* dst, size_t len, const char* fallback, const char* given) {
  copy_text(given != nullptr && given[0] != '\0' ? given : fallback, dst, len);
}

// Factory information of the SDK's default model, the n-th of its kind.
camsim_device_info default_info(camsim_sdk sdk, camsim_transport transport, int n) {
  // Zeroed first, so user_name stays empty and a USB3 camera has no addresses.
  camsim_device_info d{};
  d.transport = transport;
  char serial[32];
  if (sdk == CAMSIM_SPINNAKER) {
    copy_text("FLIR", d.vendor, sizeof d.vendor);
    copy_text(transport == CAMSIM_GIGE ? "Blackfly S BFS-PGE-16S2C" : "Blackfly S BFS-U3-16S2C",
              d.model, sizeof d.model);
    // Padded to eight digits: n = 0 gives 21290001, n = 1 gives 21290002.
    std::snprintf(serial, sizeof serial, "%08d", 21290001 + n);
    copy_text("1906.0.133.0", d.version, sizeof d.version);
    d.usb_vendor_id = 0x1E10;
    d.usb_product_id = 0x4000;
  } else {
    copy_text("Hikrobot", d.vendor, sizeof d.vendor);
    copy_text(transport == CAMSIM_GIGE ? "MV-CA016-10GC" : "MV-CA016-10UC", d.model,
              sizeof d.model);
    std::snprintf(serial, sizeof serial, "00J%08d", 80010001 + n);
    copy_text(transport == CAMSIM_GIGE ? "V2.4.3 220819 31209" : "V3.2.1 230718 358962", d.version,
              sizeof d.version);
    d.usb_vendor_id = 0x2BDF;
    d.usb_product_id = 0x0001;
  }
  copy_text(serial, d.serial, sizeof d.serial);
  if (transport == CAMSIM_GIGE) {
    // Follows n like the serial number: the camera with n = 2 gets 192.168.1.66.
    d.ip = 0xC0A80140u + static_cast<uint32_t>(n);  // 192.168.1.64 on
    d.subnet = 0xFFFFFF00u;
    d.gateway = 0xC0A80101u;
    d.mac = 0x34BD20000000ull + static_cast<uint64_t>(n) + 1;
  }
  return d;
}

}  // namespace

Bench::Bench(camsim_sdk s) : sdk(s), real_origin_ns(steady_ns()) {
  reset_locked(*this);
  load_scenario_from_environment(*this);
}

Bench& bench(camsim_sdk sdk) {
  // Built on first use and never destroyed, so SDK calls from threads still
  // running at exit find it intact.
  static Bench* spinnaker = new Bench(CAMSIM_SPINNAKER);
  static Bench* mvs = new Bench(CAMSIM_MVS);
  return sdk == CAMSIM_MVS ? *mvs : *spinnaker;
}

void reset_locked(Bench& b) {
  ++b.epoch;
  b.handles.clear();
  b.node_handles.clear();
  b.rules.clear();
  b.log.clear();
  b.counts.clear();
  b.virtual_time = false;
  b.virtual_now = 0;
  b.system = nullptr;
  b.system_refs = 0;
  b.next_serial = 0;
  b.cameras.clear();
  b.cameras.push_back(make_camera(b, CAMSIM_USB3, nullptr));
  b.events.clear();
  b.frame_events.clear();
  b.cv.notify_all();
}

// Builds a camera without plugging it in; the caller adds it to b.cameras. A number is used up
// even when info brings its own serial.
std::shared_ptr<Camera> make_camera(Bench& b, camsim_transport transport,
                                    const camsim_device_info* info) {
  auto c = std::make_shared<Camera>();
  const camsim_device_info d = default_info(b.sdk, transport, b.next_serial++);
  c->info = d;
  if (info != nullptr) {
    fill(c->info.vendor, sizeof c->info.vendor, d.vendor, info->vendor);
    fill(c->info.model, sizeof c->info.model, d.model, info->model);
    fill(c->info.serial, sizeof c->info.serial, d.serial, info->serial);
    fill(c->info.version, sizeof c->info.version, d.version, info->version);
    fill(c->info.user_name, sizeof c->info.user_name, d.user_name, info->user_name);
    // Zero means not given, as an empty string does above.
    if (info->usb_vendor_id != 0) c->info.usb_vendor_id = info->usb_vendor_id;
    if (info->usb_product_id != 0) c->info.usb_product_id = info->usb_product_id;
    if (info->ip != 0) c->info.ip = info->ip;
    if (info->subnet != 0) c->info.subnet = info->subnet;
    if (info->gateway != 0) c->info.gateway = info->gateway;
    if (info->mac != 0) c->info.mac = info->mac;
  }
  c->family = b.sdk == CAMSIM_MVS ? Family::Hik : Family::Flir;
  // The maps must exist before refresh can work on their nodes; info and family are set before
  // both.
  build_maps(*c);
  refresh(*c);
  return c;
}

// --- Call ---

Call::Call(camsim_sdk sdk, const char* name) : bench(camsim::bench(sdk)), lock(bench.mutex) {
  copy_text(name, entry_.call, sizeof entry_.call);
  apply_due_events(bench);
}

Call::~Call() {
  // Off unless a test asks: a long run must not grow by its calls.
  if (!bench.log_calls) return;
  // Counted per call and key, and not trimmed with the log, so counts stay exact after old entries
  // are dropped.
  ++bench.counts[entry_.call][entry_.key];
  if (bench.log.size() >= kLogCapacity) bench.log.pop_front();
  bench.log.push_back(entry_);
}

void Call::key(const std::string& k) { copy_text(k, entry_.key, sizeof entry_.key); }
void Call::value(const std::string& v) { copy_text(v, entry_.value, sizeof entry_.value); }
void Call::detail(const std::string& d) { copy_text(d, entry_.detail, sizeof entry_.detail); }

// Looks at the key recorded so far, so key() has to come first for a keyed rule to match. A rule
// for the exact key hides the one for any key, even once it is used up.
bool Call::forced(int* code) {
  auto it = bench.rules.find({entry_.call, entry_.key});
  if (it == bench.rules.end()) it = bench.rules.find({entry_.call, ""});
  if (it == bench.rules.end()) return false;
  Rule& r = it->second;
  // With after = 1 and times = 2, the first call passes, the next two fail and later ones pass. A
  // times of -1 is not counted down and fails for good.
  if (r.after > 0) {
    --r.after;
    return false;
  }
  if (r.times == 0) return false;
  if (r.times > 0) --r.times;
  *code = r.code;
  detail("forced");
  return true;
}

// --- Handles ---

void* add_handle(Bench& b, std::unique_ptr<Handle> h) {
  // Read before the move empties h. The bench owns the record from here on.
  void* key = h.get();
  b.handles[key] = std::move(h);
  return key;
}

// A stale handle, or one of another kind, gives null just like a null pointer.
Handle* find_handle(Bench& b, const void* h, HandleKind kind) {
  if (h == nullptr) return nullptr;
  auto it = b.handles.find(h);
  if (it == b.handles.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

void remove_handle(Bench& b, const void* h) { b.handles.erase(h); }

void* node_handle(Bench& b, const std::shared_ptr<Camera>& c, camsim_map map, size_t node,
                  int entry) {
  // The same camera, map, node and entry give the same handle each time, so repeated lookups do
  // not pile up records. A node of SIZE_MAX stands for the map itself.
  const auto key =
      std::make_tuple(static_cast<const Camera*>(c.get()), static_cast<int>(map), node, entry);
  auto it = b.node_handles.find(key);
  if (it != b.node_handles.end()) return it->second;
  auto h = std::make_unique<Handle>();
  h->kind = node == SIZE_MAX ? HandleKind::NodeMap : HandleKind::Node;
  h->camera = c;
  h->map = map;
  h->node = node;
  h->entry = entry;
  void* handle = add_handle(b, std::move(h));
  b.node_handles[key] = handle;
  return handle;
}

void* node_map_handle(Bench& b, const std::shared_ptr<Camera>& c, camsim_map map) {
  return node_handle(b, c, map, SIZE_MAX, -1);
}

int64_t now_us(Bench& b) {
  if (b.virtual_time) return b.virtual_now;
  return (steady_ns() - b.real_origin_ns) / 1000;
}

// --- Text ---

std::string number(int64_t v) { return std::to_string(v); }

// Shortest text that reads back as the same double, whatever the locale: 0.1 gives "0.1".
std::string number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Always terminates what it writes: "abcdef" into 4 bytes stores "abc" and returns false. Without
// a buffer it writes nothing and returns false.
bool copy_text(const std::string& s, char* dst, size_t len) {
  if (dst == nullptr || len == 0) return false;
  const size_t n = s.size() < len ? s.size() : len - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
  return n == s.size();
}

}  // namespace camsim
