// The control interface of camsim.h over the model.
#include <cstring>

#include "camsim_model.h"

using namespace camsim;

namespace {

// Lets a test set up and inspect a bench from outside the SDK calls. Each function first turns
// away an unknown SDK, then holds the bench's mutex through a Locked object while it looks up the
// camera or node and reads or changes it. These calls create no Call object, so they neither
// appear in the log nor meet forced failures. Changes that can affect a call waiting for a frame
// also notify the bench's condition variable.
bool valid_sdk(camsim_sdk sdk) { return sdk == CAMSIM_SPINNAKER || sdk == CAMSIM_MVS; }

// The bench locked for one control call.
struct Locked {
  // A scenario's due events happen first, so that what a test reads agrees
  // with what the SDK would tell.
  explicit Locked(camsim_sdk sdk)
      : b(bench(valid_sdk(sdk) ? sdk : CAMSIM_SPINNAKER)), lock(b.mutex) {
    apply_due_events(b);
  }
  Camera* camera(int index) {
    if (index < 0 || static_cast<size_t>(index) >= b.cameras.size()) return nullptr;
    return b.cameras[static_cast<size_t>(index)].get();
  }
  // Any node of that name, present or not; null for a bad camera or name.
  Node* node(int index, camsim_map map, const char* name) {
    Camera* c = camera(index);
    if (c == nullptr || name == nullptr) return nullptr;
    return map_of(*c, map).raw(name);
  }
  Node* node(int index, const char* name, camsim_node_type type) {
    Node* n = node(index, CAMSIM_MAP_DEVICE, name);
    return n != nullptr && n->type == type ? n : nullptr;
  }
  Bench& b;
  std::unique_lock<std::mutex> lock;
};

// Makes an out parameter optional: null is skipped.
template <typename T>
void put(T* out, T v) {
  if (out != nullptr) *out = v;
}

}  // namespace

extern "C" {

void camsim_reset(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  reset_locked(l.b);
}

int camsim_camera_count(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  return static_cast<int>(l.b.cameras.size());
}

void camsim_remove_all_cameras(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  // Marked before the list lets go of them, so whoever still holds one of these cameras can see
  // that it is gone.
  for (auto& c : l.b.cameras) c->plugged = false;
  l.b.cameras.clear();
  // Calls waiting for a frame have to wake up and notice the loss.
  l.b.cv.notify_all();
}

int camsim_add_camera(camsim_sdk sdk, camsim_transport transport, const camsim_device_info* info) {
  // A C caller can pass any number as the transport, so both valid values are checked by name.
  if (!valid_sdk(sdk) || (transport != CAMSIM_USB3 && transport != CAMSIM_GIGE)) return -1;
  Locked l(sdk);
  l.b.cameras.push_back(make_camera(l.b, transport, info));
  return static_cast<int>(l.b.cameras.size()) - 1;
}

int camsim_remove_camera(camsim_sdk sdk, int camera) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  // Must come before the erase, which may drop the last reference and leave c dangling.
  c->plugged = false;
  // Later indexes shift: with three cameras, removing 0 turns 1 into 0 and 2 into 1.
  l.b.cameras.erase(l.b.cameras.begin() + camera);
  l.b.cv.notify_all();
  return 1;
}

int camsim_camera_info(camsim_sdk sdk, int camera, camsim_device_info* out) {
  if (!valid_sdk(sdk) || out == nullptr) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  *out = c->info;
  return 1;
}

camsim_node_type camsim_node_type_of(camsim_sdk sdk, int camera, camsim_map map, const char* name) {
  if (!valid_sdk(sdk)) return CAMSIM_NODE_NONE;
  Locked l(sdk);
  Node* n = l.node(camera, map, name);
  return n != nullptr ? n->type : CAMSIM_NODE_NONE;
}

unsigned camsim_node_access(camsim_sdk sdk, int camera, camsim_map map, const char* name) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, map, name);
  // The camera needs no null check here, since a node was found on it.
  return n != nullptr ? effective_access(*l.camera(camera), map, *n) : 0;
}

int camsim_set_node_access(camsim_sdk sdk, int camera, camsim_map map, const char* name,
                           unsigned flags) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, map, name);
  if (n == nullptr) return 0;
  // Bits outside kAllAccess are dropped. These are the node's own flags; what camsim_node_access
  // reports also depends on the camera's state.
  n->flags = flags & kAllAccess;
  refresh(*l.camera(camera));
  return 1;
}

int camsim_get_int(camsim_sdk sdk, int camera, const char* name, int64_t* value, int64_t* min,
                   int64_t* max, int64_t* inc) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_INTEGER);
  if (n == nullptr) return 0;
  put(value, n->ivalue);
  put(min, n->imin);
  // The upper bound comes from int_max rather than from imax, so the caller sees the effective
  // one.
  put(max, int_max(*n));
  put(inc, n->iinc);
  return 1;
}

int camsim_set_int(camsim_sdk sdk, int camera, const char* name, int64_t value) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_INTEGER);
  if (n == nullptr) return 0;
  force_int(*l.camera(camera), *n, value);
  return 1;
}

int camsim_set_int_range(camsim_sdk sdk, int camera, const char* name, int64_t min, int64_t max,
                         int64_t inc) {
  // Rejected before anything changes, so a bad range leaves the old one in force.
  if (!valid_sdk(sdk) || min > max || inc <= 0) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_INTEGER);
  if (n == nullptr) return 0;
  n->imin = min;
  n->imax = max;
  n->iinc = inc;
  // The value is pulled into the new range but not aligned to inc: 1440 with a range of 16 to 1024
  // becomes 1024.
  if (n->ivalue < min) n->ivalue = min;
  if (n->ivalue > max) n->ivalue = max;
  // Other nodes may derive from this one, so they are brought up to date after the clamp.
  refresh(*l.camera(camera));
  return 1;
}

int camsim_get_float(camsim_sdk sdk, int camera, const char* name, double* value, double* min,
                     double* max) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_FLOAT);
  if (n == nullptr) return 0;
  put(value, n->fvalue);
  put(min, n->fmin);
  put(max, float_max(*n));
  return 1;
}

int camsim_set_float(camsim_sdk sdk, int camera, const char* name, double value) {
  // Only NaN differs from itself, so this turns NaN away.
  if (!valid_sdk(sdk) || value != value) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_FLOAT);
  if (n == nullptr) return 0;
  force_float(*l.camera(camera), *n, value);
  return 1;
}

int camsim_set_float_range(camsim_sdk sdk, int camera, const char* name, double min, double max) {
  // Written as a negated comparison so that a NaN bound is refused too; min > max would let it
  // through.
  if (!valid_sdk(sdk) || !(min <= max)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_FLOAT);
  if (n == nullptr) return 0;
  n->fmin = min;
  n->fmax = max;
  if (n->fvalue < min) n->fvalue = min;
  if (n->fvalue > max) n->fvalue = max;
  refresh(*l.camera(camera));
  return 1;
}

int camsim_get_bool(camsim_sdk sdk, int camera, const char* name, int* value) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_BOOLEAN);
  if (n == nullptr) return 0;
  put(value, static_cast<int>(int_value(*l.camera(camera), CAMSIM_MAP_DEVICE, *n)));
  return 1;
}

int camsim_set_bool(camsim_sdk sdk, int camera, const char* name, int value) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_BOOLEAN);
  if (n == nullptr) return 0;
  // Any non-zero value is stored as 1.
  force_int(*l.camera(camera), *n, value != 0);
  return 1;
}

int camsim_get_enum(camsim_sdk sdk, int camera, const char* name, char* entry, size_t len,
                    int64_t* value) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_ENUMERATION);
  // Without entries there is no current one, and the indexing below would run out of bounds.
  if (n == nullptr || n->entries.empty()) return 0;
  // A name too long for the buffer is cut and the call still returns 1.
  if (entry != nullptr) copy_text(n->entries[n->current].symbolic, entry, len);
  put(value, n->entries[n->current].value);
  return 1;
}

int camsim_set_enum(camsim_sdk sdk, int camera, const char* name, const char* entry) {
  if (!valid_sdk(sdk) || entry == nullptr) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_ENUMERATION);
  if (n == nullptr) return 0;
  // Negative when the enumeration has no entry of that name; availability is not looked at.
  const int i = entry_index(*n, entry);
  if (i < 0) return 0;
  force_entry(*l.camera(camera), *n, static_cast<size_t>(i));
  return 1;
}

int camsim_enum_entry_count(camsim_sdk sdk, int camera, const char* name) {
  if (!valid_sdk(sdk)) return -1;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_ENUMERATION);
  // An enumeration without entries gives 0, which keeps it apart from the -1 for no enumeration.
  return n != nullptr ? static_cast<int>(n->entries.size()) : -1;
}

int camsim_enum_entry(camsim_sdk sdk, int camera, const char* name, int index, char* symbolic,
                      size_t len, int64_t* value, int* available) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_ENUMERATION);
  if (n == nullptr || index < 0 || static_cast<size_t>(index) >= n->entries.size()) return 0;
  const Entry& e = n->entries[static_cast<size_t>(index)];
  if (symbolic != nullptr) copy_text(e.symbolic, symbolic, len);
  put(value, e.value);
  put(available, e.available ? 1 : 0);
  return 1;
}

int camsim_set_enum_entry_available(camsim_sdk sdk, int camera, const char* name, const char* entry,
                                    int available) {
  if (!valid_sdk(sdk) || entry == nullptr) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_ENUMERATION);
  if (n == nullptr) return 0;
  const int i = entry_index(*n, entry);
  if (i < 0) return 0;
  // The current selection stays, even when it is the entry made unavailable.
  n->entries[static_cast<size_t>(i)].available = available != 0;
  return 1;
}

int camsim_get_string(camsim_sdk sdk, int camera, camsim_map map, const char* name, char* value,
                      size_t len) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, map, name);
  // The lookup that takes a map does not check the type, so it is done here.
  if (n == nullptr || n->type != CAMSIM_NODE_STRING) return 0;
  copy_text(n->svalue, value, len);
  return 1;
}

int camsim_set_string(camsim_sdk sdk, int camera, camsim_map map, const char* name,
                      const char* value) {
  if (!valid_sdk(sdk) || value == nullptr) return 0;
  Locked l(sdk);
  Node* n = l.node(camera, map, name);
  if (n == nullptr || n->type != CAMSIM_NODE_STRING) return 0;
  // Changes the node alone; camsim_camera_info still reports the text in the camera's info.
  n->svalue = value;
  return 1;
}

int64_t camsim_command_count(camsim_sdk sdk, int camera, const char* name) {
  if (!valid_sdk(sdk)) return -1;
  Locked l(sdk);
  Node* n = l.node(camera, name, CAMSIM_NODE_COMMAND);
  return n != nullptr ? n->executed : -1;
}

void camsim_set_virtual_time(camsim_sdk sdk, int on) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  // Switching to the mode already in use must not disturb the clock.
  if ((on != 0) == l.b.virtual_time) return;
  // The clock goes on from where it stands, so pending frames keep their time.
  const int64_t now = now_us(l.b);
  // The current time was read before this, because now_us answers according to the flag.
  l.b.virtual_time = on != 0;
  if (l.b.virtual_time) {
    l.b.virtual_now = now;
  } else {
    // Shifts the origin by the gap between the clocks. With the virtual clock at 5000000 us and
    // 2000000 us of real time elapsed, the gap is -3000000 us; the origin moves back by that much
    // and now_us goes on from 5000000.
    l.b.real_origin_ns += (now_us(l.b) - now) * 1000;
  }
  // Calls already waiting have to work out their wait again under the new clock.
  l.b.cv.notify_all();
}

int64_t camsim_now_us(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  return now_us(l.b);
}

void camsim_advance_time_us(camsim_sdk sdk, int64_t us) {
  // Zero and negative steps are ignored, so the clock cannot run backwards.
  if (!valid_sdk(sdk) || us <= 0) return;
  Locked l(sdk);
  // Stops at INT64_MAX, since signed overflow would be undefined behaviour.
  if (l.b.virtual_time)
    l.b.virtual_now = us > INT64_MAX - l.b.virtual_now ? INT64_MAX : l.b.virtual_now + us;
}

int camsim_set_frame_delay(camsim_sdk sdk, int camera, int64_t delay_us, int frames) {
  if (!valid_sdk(sdk) || delay_us < 0) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  c->delay_us = delay_us;
  // Any negative count is stored as -1, for every frame. A new setting replaces what was left of
  // the earlier one.
  c->delay_frames = frames < 0 ? -1 : frames;
  return 1;
}

int camsim_set_incomplete_frames(camsim_sdk sdk, int camera, int frames) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  c->incomplete_frames = frames < 0 ? -1 : frames;
  return 1;
}

int camsim_drop_frames(camsim_sdk sdk, int camera, int frames) {
  if (!valid_sdk(sdk) || frames <= 0) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  c->dropped_frames += frames;
  return 1;
}

int camsim_fire_trigger(camsim_sdk sdk, int camera) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  if (c == nullptr) return 0;
  Node* mode = find_node(*c, CAMSIM_MAP_DEVICE, "TriggerMode");
  Node* source = find_node(*c, CAMSIM_MAP_DEVICE, "TriggerSource");
  // A camera without a TriggerMode node cannot be triggered, while one without a TriggerSource
  // node is taken as externally triggered. At most 16 triggers wait at once; a further one is
  // refused with 0.
  if (!c->acq.running || mode == nullptr || mode->entries[mode->current].symbolic != "On" ||
      (source != nullptr && source->entries[source->current].symbolic == "Software") ||
      c->acq.triggers.size() >= 16) {
    return 0;
  }
  // The trigger is kept as its time, and the notify lets a call blocked on a frame pick it up.
  c->acq.triggers.push_back(now_us(l.b));
  l.b.cv.notify_all();
  return 1;
}

int64_t camsim_frames_delivered(camsim_sdk sdk, int camera) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  return c != nullptr ? c->acq.delivered : 0;
}

int camsim_is_acquiring(camsim_sdk sdk, int camera) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  Camera* c = l.camera(camera);
  return c != nullptr && c->acq.running ? 1 : 0;
}

int camsim_waiting_calls(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  // Can be non-zero here because a call that waits on the condition variable gives up the mutex
  // meanwhile.
  return l.b.waiting;
}

void camsim_fail_call(camsim_sdk sdk, const char* call, const char* key, int code, int after,
                      int times) {
  if (!valid_sdk(sdk) || call == nullptr) return;
  Locked l(sdk);
  // A null key is stored as "", the key that Call::forced tries when no exact one matches.
  const std::pair<std::string, std::string> id{call, key != nullptr ? key : ""};
  // Zero is taken as removal, so a rule cannot force a status of 0.
  if (code == 0) {
    l.b.rules.erase(id);
    return;
  }
  // The whole rule is replaced, so its counters start afresh. With after = 2 and times = 1, only
  // the third matching call fails.
  l.b.rules[id] = Rule{code, after < 0 ? 0 : after, times < 0 ? -1 : times};
}

void camsim_clear_failures(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  l.b.rules.clear();
}

void camsim_set_call_log(camsim_sdk sdk, int on) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  l.b.log_calls = on != 0;
}

size_t camsim_log_size(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  return l.b.log.size();
}

int camsim_log_entry(camsim_sdk sdk, size_t index, camsim_call* out) {
  if (!valid_sdk(sdk) || out == nullptr) return 0;
  Locked l(sdk);
  // Indexes count from the oldest entry kept, so once the log is full each new call shifts them
  // down by one.
  if (index >= l.b.log.size()) return 0;
  *out = l.b.log[index];
  return 1;
}

void camsim_log_clear(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return;
  Locked l(sdk);
  l.b.log.clear();
  // Cleared along with the log, or camsim_call_count would still report calls from before.
  l.b.counts.clear();
}

size_t camsim_call_count(camsim_sdk sdk, const char* call, const char* key) {
  if (!valid_sdk(sdk) || call == nullptr) return 0;
  Locked l(sdk);
  auto it = l.b.counts.find(call);
  if (it == l.b.counts.end()) return 0;
  // An empty key differs from null: with two calls for "Width" and one without a key, "" gives 1
  // and null gives 3.
  if (key != nullptr) {
    auto k = it->second.find(key);
    return k == it->second.end() ? 0 : k->second;
  }
  size_t total = 0;
  for (const auto& kv : it->second) total += kv.second;
  return total;
}

int camsim_images_outstanding(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  int n = 0;
  // The comparison adds 1 for an image and 0 for anything else.
  for (const auto& kv : l.b.handles) n += kv.second->kind == HandleKind::Image;
  return n;
}

int camsim_live_handles(camsim_sdk sdk) {
  if (!valid_sdk(sdk)) return 0;
  Locked l(sdk);
  int n = 0;
  for (const auto& kv : l.b.handles) {
    const HandleKind k = kv.second->kind;
    // Node and map handles are cached by the bench and reused, so they would look like leaks if
    // counted.
    n += k != HandleKind::NodeMap && k != HandleKind::Node;
  }
  // The loop counts the system object once however many references it has, so the others are added
  // here: with three references, 1 from the loop plus 2.
  return n + (l.b.system_refs > 1 ? l.b.system_refs - 1 : 0);
}

}  // extern "C"
