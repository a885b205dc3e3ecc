// The Spinnaker-shaped front end of the simulated cameras.
#include <cstring>

#include "SpinnakerC.h"
#include "camsim_model.h"

using namespace camsim;

namespace {

// Answers the Spinnaker C calls by working on the simulated cameras of the shared model. Calls on
// a handle go through `run`, which resolves the handle, logs the call and turns the resulting
// Status into a spinError; run_node and run_entry build on it for nodes and for enumeration
// entries. A client takes the system, fills a camera list, gets a camera from it, initialises it
// and then uses its node maps or acquires images. Initialisation and acquisition state live in the
// camera, so handles to one camera share them. References and images have to be given back,
// because the last system release and the frame supply depend on them.
constexpr camsim_sdk kSdk = CAMSIM_SPINNAKER;
// The limit that spinCameraGetNextImageEx passes to next_frame, to be compared with the images the
// client still holds.
constexpr int kCameraBuffers = 10;

// The real SDK's code for each failure the model simulates.
spinError code_of(Status s) {
  // No default label, so a compiler can warn when a new Status has no case; until it gets one, it
  // falls to SPINNAKER_ERR_ERROR.
  switch (s) {
    case Status::Ok:
      return SPINNAKER_ERR_SUCCESS;
    // A call on the wrong type of node looks like a bad handle to the client, where the MVS front
    // end reports an unsupported feature.
    case Status::InvalidHandle:
    case Status::WrongType:
      return SPINNAKER_ERR_INVALID_HANDLE;
    case Status::InvalidArgument:
      return SPINNAKER_ERR_INVALID_PARAMETER;
    case Status::NotFound:
      return SPINNAKER_ERR_INVALID_ID;
    case Status::NotAvailable:
      return SPINNAKER_ERR_NOT_AVAILABLE;
    case Status::AccessDenied:
      return SPINNAKER_ERR_ACCESS_DENIED;
    case Status::OutOfRange:
      return SPINNAKER_ERR_GENICAM_OUT_OF_RANGE;
    case Status::NotInitialized:
    case Status::NotStreaming:
      return SPINNAKER_ERR_NOT_INITIALIZED;
    case Status::AlreadyStreaming:
    case Status::InUse:
      return SPINNAKER_ERR_RESOURCE_IN_USE;
    case Status::Timeout:
      return SPINNAKER_ERR_TIMEOUT;
    case Status::BufferTooSmall:
      return SPINNAKER_ERR_BUFFER_TOO_SMALL;
    case Status::DeviceLost:
      return SPINNAKER_ERR_IO;
  }
  return SPINNAKER_ERR_ERROR;
}

// Call works with plain int codes, so the result is cast back to the enum.
spinError finish(Call& call, Status s) { return static_cast<spinError>(call.done(code_of(s))); }

// Finds the node by its map and its position there, so it needs a handle of kind Node, and the
// positions must not shift while such handles exist. For an entry handle it gives the enumeration
// that owns the entry.
Node& node_of(Handle& h) { return map_of(*h.camera, h.map).nodes[h.node]; }

std::string name_of(Handle& h) {
  Node& n = node_of(h);
  // A negative `entry` marks a handle to the node itself. Otherwise the name is put together from
  // both parts: entry Mono8 of PixelFormat is "EnumEntry_PixelFormat_Mono8".
  if (h.entry < 0) return n.name;
  return "EnumEntry_" + n.name + "_" + n.entries[static_cast<size_t>(h.entry)].symbolic;
}

// One call on a handle of `kind`: resolves it, names it in the log, lets a
// forced failure strike, then runs `body`.
// `key` names what the call is about when an argument rather than the handle
// does (a node looked up by name).
template <typename Body>
spinError run(const char* name, HandleKind kind, const void* handle, Body body,
              const char* key = nullptr) {
  Call call(kSdk, name);
  // Looked up before the forced failure so that the log can name the node, but a null result is
  // acted on only after it. A forced code therefore wins over an invalid handle.
  Handle* h = find_handle(call.bench, handle, kind);
  // Only node handles carry a map and a node position, so name_of must not be called for other
  // kinds.
  if (h != nullptr && kind == HandleKind::Node) call.key(name_of(*h));
  if (key != nullptr) call.key(key);
  int forced = 0;
  if (call.forced(&forced)) return static_cast<spinError>(call.done(forced));
  if (h == nullptr) return finish(call, Status::InvalidHandle);
  return finish(call, body(call, *h));
}

// The camera behind a node or node map can be used now.
Status usable(Handle& h) {
  // Tested on each call, not just when a handle is given out, so a device-map node fetched earlier
  // is refused once the camera is de-initialised. The transport layer's map needs only a plugged
  // camera.
  if (!h.camera->plugged) return Status::DeviceLost;
  if (h.map == CAMSIM_MAP_DEVICE && !h.camera->initialised) return Status::NotInitialized;
  return Status::Ok;
}

// A node call: the node must be usable and not an enumeration entry.
template <typename Body>
spinError run_node(const char* name, spinNodeHandle handle, Body body) {
  return run(name, HandleKind::Node, handle, [&](Call& call, Handle& h) {
    Status s = usable(h);
    if (s != Status::Ok) return s;
    // Entry handles share the kind Node, so `run` lets them through and they have to be turned
    // away here. run_entry makes the opposite test.
    if (h.entry >= 0) return Status::WrongType;
    return body(call, *h.camera, h.map, node_of(h), h);
  });
}

// Writes an out argument, or fails on a null pointer. T is deduced from both arguments, which must
// agree exactly; that is why callers cast, for example, a width to size_t.
template <typename T>
Status put(T* out, T v) {
  if (out == nullptr) return Status::InvalidArgument;
  *out = v;
  return Status::Ok;
}

Status put_text(const std::string& s, char* buf, size_t* len) {
  if (len == nullptr) return Status::InvalidArgument;
  // A length query: the size needed with the terminating zero, so "Gain" gives 5.
  if (buf == nullptr) {
    *len = s.size() + 1;
    return Status::Ok;
  }
  // With no room even for the terminating zero there is nothing to copy, and the strlen below
  // would read a buffer that was not filled.
  if (*len == 0) return Status::BufferTooSmall;
  // Text that is cut is still handed over together with the error. "Mono8" in a buffer of 4 leaves
  // "Mon", sets the length to 4 and returns BufferTooSmall.
  const bool whole = copy_text(s, buf, *len);
  *len = std::strlen(buf) + 1;
  return whole ? Status::Ok : Status::BufferTooSmall;
}

// Tells whether the last system reference may go. Camera handles and filled lists block it; empty
// lists and node, node map and image handles do not.
bool held_by_lists_or_cameras(Bench& b) {
  for (const auto& kv : b.handles) {
    const Handle& h = *kv.second;
    if (h.kind == HandleKind::Camera) return true;
    if (h.kind == HandleKind::CameraList && !h.list.empty()) return true;
  }
  return false;
}

// An entry handle carries the same camera, map and node as its enumeration, plus the entry's
// position. The null test comes first so that no handle is made that couldn't be returned.
Status entry_handle(Call& call, Handle& h, size_t entry, spinNodeHandle* out) {
  if (out == nullptr) return Status::InvalidArgument;
  *out = node_handle(call.bench, h.camera, h.map, h.node, static_cast<int>(entry));
  return Status::Ok;
}

// Serves both the minimum and the maximum call; `max` picks the bound. The node must pass the read
// check even though only a bound is wanted.
Status int_bound(Camera& c, camsim_map map, Node& n, bool max, int64_t* out) {
  Status s = check_read(c, map, n, CAMSIM_NODE_INTEGER);
  if (s != Status::Ok) return s;
  return put(out, max ? int_max(n) : n.imin);
}

Status float_bound(Camera& c, camsim_map map, Node& n, bool max, double* out) {
  Status s = check_read(c, map, n, CAMSIM_NODE_FLOAT);
  if (s != Status::Ok) return s;
  return put(out, max ? float_max(n) : n.fmin);
}

}  // namespace

extern "C" {

// --- System and camera list ---

spinError spinSystemGetInstance(spinSystem* phSystem) {
  // There is no handle to resolve yet, so this can't use `run` and does the forced-failure check
  // itself.
  Call call(kSdk, "spinSystemGetInstance");
  int forced = 0;
  if (call.forced(&forced)) return static_cast<spinError>(call.done(forced));
  if (phSystem == nullptr) return finish(call, Status::InvalidArgument);
  Bench& b = call.bench;
  if (b.system == nullptr) {
    auto h = std::make_unique<Handle>();
    h->kind = HandleKind::System;
    b.system = add_handle(b, std::move(h));
    // The count starts at zero because the increment below also counts this first caller.
    b.system_refs = 0;
  }
  ++b.system_refs;
  *phSystem = b.system;
  return finish(call, Status::Ok);
}

spinError spinSystemReleaseInstance(spinSystem hSystem) {
  return run("spinSystemReleaseInstance", HandleKind::System, hSystem, [](Call& call, Handle&) {
    Bench& b = call.bench;
    // Only the last reference needs the check for held cameras. After two spinSystemGetInstance
    // calls, the first release takes the count from 2 to 1 and the second gets past this block.
    if (b.system_refs > 1) {
      --b.system_refs;
      return Status::Ok;
    }
    // The count stays at 1 here, so the client can release its cameras or clear its lists and then
    // try again.
    if (held_by_lists_or_cameras(b)) return Status::InUse;
    remove_handle(b, b.system);
    // Must be cleared with the handle; otherwise the next spinSystemGetInstance would hand out the
    // removed one.
    b.system = nullptr;
    b.system_refs = 0;
    return Status::Ok;
  });
}

spinError spinSystemGetLibraryVersion(spinSystem hSystem, spinLibraryVersion* pVersion) {
  return run("spinSystemGetLibraryVersion", HandleKind::System, hSystem, [&](Call&, Handle&) {
    return put(pVersion, spinLibraryVersion{3, 2, 0, 62});
  });
}

spinError spinSystemGetCameras(spinSystem hSystem, spinCameraList hCameraList) {
  return run("spinSystemGetCameras", HandleKind::System, hSystem, [&](Call& call, Handle&) {
    // `run` has resolved only the system handle, so the list handle is checked separately.
    Handle* list = find_handle(call.bench, hCameraList, HandleKind::CameraList);
    if (list == nullptr) return Status::InvalidHandle;
    // Replaces what the list held with a snapshot; cameras that join the bench later show up only
    // after another call. With no cameras the list stays empty and does not hold the system.
    list->list = call.bench.cameras;
    call.detail(number(static_cast<int64_t>(list->list.size())) + " cameras");
    return Status::Ok;
  });
}

spinError spinCameraListCreateEmpty(spinCameraList* phCameraList) {
  // Takes no handle, so like spinSystemGetInstance it runs the steps itself; it doesn't require a
  // system either.
  Call call(kSdk, "spinCameraListCreateEmpty");
  int forced = 0;
  if (call.forced(&forced)) return static_cast<spinError>(call.done(forced));
  if (phCameraList == nullptr) return finish(call, Status::InvalidArgument);
  auto h = std::make_unique<Handle>();
  h->kind = HandleKind::CameraList;
  *phCameraList = add_handle(call.bench, std::move(h));
  return finish(call, Status::Ok);
}

spinError spinCameraListDestroy(spinCameraList hCameraList) {
  return run("spinCameraListDestroy", HandleKind::CameraList, hCameraList,
             [&](Call& call, Handle&) {
               // Cameras taken from the list stay usable, as their handles hold their own shared
               // reference.
               remove_handle(call.bench, hCameraList);
               return Status::Ok;
             });
}

spinError spinCameraListGetSize(spinCameraList hCameraList, size_t* pSize) {
  return run("spinCameraListGetSize", HandleKind::CameraList, hCameraList,
             [&](Call&, Handle& h) { return put(pSize, h.list.size()); });
}

spinError spinCameraListGet(spinCameraList hCameraList, size_t index, spinCamera* phCamera) {
  return run("spinCameraListGet", HandleKind::CameraList, hCameraList, [&](Call& call, Handle& h) {
    call.value(number(static_cast<int64_t>(index)));
    // The index is unsigned, so one comparison is enough, and an empty list refuses index 0 as
    // well.
    if (phCamera == nullptr || index >= h.list.size()) return Status::InvalidArgument;
    // Each call makes a new handle, even for an index asked for before, so two calls need two
    // releases.
    auto cam = std::make_unique<Handle>();
    cam->kind = HandleKind::Camera;
    cam->camera = h.list[index];
    call.detail(cam->camera->info.serial);
    *phCamera = add_handle(call.bench, std::move(cam));
    return Status::Ok;
  });
}

spinError spinCameraListClear(spinCameraList hCameraList) {
  return run("spinCameraListClear", HandleKind::CameraList, hCameraList, [](Call&, Handle& h) {
    // The list handle itself stays valid and can be filled again, but an empty list no longer
    // keeps the system in use.
    h.list.clear();
    return Status::Ok;
  });
}

// --- Camera ---

spinError spinCameraInit(spinCamera hCamera) {
  return run("spinCameraInit", HandleKind::Camera, hCamera, [](Call& call, Handle& h) {
    Camera& c = *h.camera;
    call.detail(c.info.serial);
    if (!c.plugged) return Status::DeviceLost;
    // The flag belongs to the camera, not the handle, so a second handle to the same camera finds
    // it initialised. Calling again just sets it once more.
    c.initialised = true;
    refresh(c);
    return Status::Ok;
  });
}

spinError spinCameraDeInit(spinCamera hCamera) {
  return run("spinCameraDeInit", HandleKind::Camera, hCamera, [](Call& call, Handle& h) {
    Camera& c = *h.camera;
    call.detail(c.info.serial);
    // Works on an unplugged camera too, so a client can clean up after a loss. Acquisition ends
    // before the flag is cleared, and its status is dropped.
    if (c.acq.running) end_acquisition(call.bench, c);
    c.initialised = false;
    refresh(c);
    return Status::Ok;
  });
}

spinError spinCameraRelease(spinCamera hCamera) {
  return run("spinCameraRelease", HandleKind::Camera, hCamera, [&](Call& call, Handle& h) {
    // Logged first, because `h` must not be used once the handle is removed.
    call.detail(h.camera->info.serial);
    // Only the reference goes: nothing here ends the acquisition or clears `initialised`, so a
    // client should de-initialise first.
    remove_handle(call.bench, hCamera);
    return Status::Ok;
  });
}

spinError spinCameraGetNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap) {
  return run("spinCameraGetNodeMap", HandleKind::Camera, hCamera, [&](Call& call, Handle& h) {
    if (!h.camera->plugged) return Status::DeviceLost;
    // The same two conditions that `usable` puts on each later call for a node of this map.
    if (!h.camera->initialised) return Status::NotInitialized;
    return put(phNodeMap, node_map_handle(call.bench, h.camera, CAMSIM_MAP_DEVICE));
  });
}

spinError spinCameraGetTLDeviceNodeMap(spinCamera hCamera, spinNodeMapHandle* phNodeMap) {
  return run("spinCameraGetTLDeviceNodeMap", HandleKind::Camera, hCamera,
             [&](Call& call, Handle& h) {
               // No initialisation is asked for, which lets a client read a camera's identity
               // before it claims it.
               if (!h.camera->plugged) return Status::DeviceLost;
               return put(phNodeMap, node_map_handle(call.bench, h.camera, CAMSIM_MAP_TL_DEVICE));
             });
}

spinError spinCameraBeginAcquisition(spinCamera hCamera) {
  return run("spinCameraBeginAcquisition", HandleKind::Camera, hCamera, [](Call& call, Handle& h) {
    // A lost camera is reported before a missing spinCameraInit, in the same order as in `usable`.
    if (!h.camera->plugged) return Status::DeviceLost;
    if (!h.camera->initialised) return Status::NotInitialized;
    return begin_acquisition(call.bench, *h.camera);
  });
}

spinError spinCameraEndAcquisition(spinCamera hCamera) {
  return run("spinCameraEndAcquisition", HandleKind::Camera, hCamera, [](Call& call, Handle& h) {
    if (!h.camera->plugged) return Status::DeviceLost;
    return end_acquisition(call.bench, *h.camera);
  });
}

spinError spinCameraGetNextImageEx(spinCamera hCamera, uint64_t grabTimeout, spinImage* phImage) {
  return run("spinCameraGetNextImageEx", HandleKind::Camera, hCamera, [&](Call& call, Handle& h) {
    call.value(grabTimeout == UINT64_MAX ? std::string("infinite")
                                         : number(static_cast<int64_t>(grabTimeout & INT64_MAX)));
    if (phImage == nullptr) return Status::InvalidArgument;
    std::shared_ptr<Camera> camera = h.camera;  // `h` may go while the call waits
    if (!camera->plugged) return Status::DeviceLost;
    if (!camera->initialised) return Status::NotInitialized;
    const int64_t timeout_us = grabTimeout > static_cast<uint64_t>(INT64_MAX / 1000)
                                   ? -1
                                   : static_cast<int64_t>(grabTimeout) * 1000;
    FrameSpec frame;
    Status s = next_frame(call, camera, timeout_us, kCameraBuffers, &frame);
    if (s != Status::Ok) return s;
    ++camera->acq.held;
    call.detail((frame.incomplete ? "incomplete frame " : "frame ") + number(frame.id));
    auto image = std::make_unique<Handle>();
    image->kind = HandleKind::Image;
    image->camera = camera;
    image->frame = frame;
    // Drawing needs no lock; other threads may trigger or stop meanwhile.
    call.lock.unlock();
    image->data.resize(frame.size);
    render(frame, image->data.data());
    call.lock.lock();
    *phImage = add_handle(call.bench, std::move(image));
    return Status::Ok;
  });
}

// --- Node map and nodes ---

spinError spinNodeMapGetNode(spinNodeMapHandle hNodeMap, const char* pName,
                             spinNodeHandle* phNode) {
  return run(
      "spinNodeMapGetNode", HandleKind::NodeMap, hNodeMap,
      [&](Call& call, Handle& h) {
        // `pName` is also passed to `run` as the log key; a null one is skipped there and rejected
        // here.
        if (pName == nullptr || phNode == nullptr) return Status::InvalidArgument;
        Status s = usable(h);
        if (s != Status::Ok) return s;
        NodeMap& m = map_of(*h.camera, h.map);
        // Has to come before the lookup in `index`: at() throws for an unknown name, and an
        // exception must not leave through the C interface.
        if (find_node(*h.camera, h.map, pName) == nullptr) return Status::NotFound;
        *phNode = node_handle(call.bench, h.camera, h.map, m.index.at(pName), -1);
        return Status::Ok;
      },
      pName);
}

}  // extern "C"

namespace {

// A check of one access flag, on a node or an entry.
spinError access_flag(const char* name, spinNodeHandle hNode, unsigned flag, bool8_t* out) {
  // Uses `run` instead of run_node because these calls accept entry handles as well as nodes.
  return run(name, HandleKind::Node, hNode, [&](Call&, Handle& h) {
    Status s = usable(h);
    if (s != Status::Ok) return s;
    Node& n = node_of(h);
    const unsigned a = effective_access(*h.camera, h.map, n);
    // A node that is not available is reported as neither readable nor writable, whatever its
    // other bits say.
    bool result = (a & CAMSIM_AVAILABLE) && (a & flag);
    if (h.entry >= 0) {
      // Entries are available or not, readable when available, never writable.
      const bool available = (a & CAMSIM_AVAILABLE) && n.entries[h.entry].available;
      result = flag != CAMSIM_WRITABLE && available;
    }
    return put(out, static_cast<bool8_t>(result ? 1 : 0));
  });
}

}  // namespace

extern "C" {

spinError spinNodeIsAvailable(spinNodeHandle hNode, bool8_t* pbResult) {
  return access_flag("spinNodeIsAvailable", hNode, CAMSIM_AVAILABLE, pbResult);
}

spinError spinNodeIsReadable(spinNodeHandle hNode, bool8_t* pbResult) {
  return access_flag("spinNodeIsReadable", hNode, CAMSIM_READABLE, pbResult);
}

spinError spinNodeIsWritable(spinNodeHandle hNode, bool8_t* pbResult) {
  return access_flag("spinNodeIsWritable", hNode, CAMSIM_WRITABLE, pbResult);
}

spinError spinNodeGetType(spinNodeHandle hNode, spinNodeType* pType) {
  return run("spinNodeGetType", HandleKind::Node, hNode, [&](Call&, Handle& h) {
    Status s = usable(h);
    if (s != Status::Ok) return s;
    // Tested first, because node_of returns the owning enumeration and the switch would then
    // report the entry as an EnumerationNode.
    if (h.entry >= 0) return put(pType, EnumEntryNode);
    switch (node_of(h).type) {
      case CAMSIM_NODE_INTEGER:
        return put(pType, IntegerNode);
      case CAMSIM_NODE_FLOAT:
        return put(pType, FloatNode);
      case CAMSIM_NODE_BOOLEAN:
        return put(pType, BooleanNode);
      case CAMSIM_NODE_ENUMERATION:
        return put(pType, EnumerationNode);
      case CAMSIM_NODE_COMMAND:
        return put(pType, CommandNode);
      case CAMSIM_NODE_STRING:
        return put(pType, StringNode);
      case CAMSIM_NODE_CATEGORY:
        return put(pType, CategoryNode);
      // A type without a match is answered as unknown with success, not as an error.
      default:
        return put(pType, UnknownNode);
    }
  });
}

spinError spinNodeGetName(spinNodeHandle hNode, char* pBuf, size_t* pBufLen) {
  return run("spinNodeGetName", HandleKind::Node, hNode, [&](Call&, Handle& h) {
    Status s = usable(h);
    // Goes through name_of, so an entry gives its combined name. For the plain one,
    // spinEnumerationEntryGetSymbolic is the call to use.
    return s != Status::Ok ? s : put_text(name_of(h), pBuf, pBufLen);
  });
}

spinError spinNodeToString(spinNodeHandle hNode, char* pBuf, size_t* pBufLen) {
  return run("spinNodeToString", HandleKind::Node, hNode, [&](Call&, Handle& h) {
    Status s = usable(h);
    if (s != Status::Ok) return s;
    Node& n = node_of(h);
    std::string text;
    // An entry's text is its symbolic name, taken without a read check. For a node, to_string does
    // the work and its error ends the call before any output is written.
    if (h.entry >= 0) {
      text = n.entries[static_cast<size_t>(h.entry)].symbolic;
    } else {
      s = to_string(*h.camera, h.map, n, &text);
      if (s != Status::Ok) return s;
    }
    return put_text(text, pBuf, pBufLen);
  });
}

// --- Category ---

}  // extern "C"

namespace {

// Turns a category's child names into node positions and drops names that find_node doesn't find.
// With children A, B and C and B missing, the result has two items and index 1 is C.
std::vector<size_t> present_children(Camera& c, camsim_map map, const Node& n) {
  std::vector<size_t> out;
  NodeMap& m = map_of(c, map);
  for (const std::string& child : n.children) {
    if (find_node(c, map, child.c_str()) != nullptr) out.push_back(m.index.at(child));
  }
  return out;
}

}  // namespace

extern "C" {

spinError spinCategoryGetNumFeatures(spinNodeHandle hCategoryNode, size_t* pValue) {
  return run_node("spinCategoryGetNumFeatures", hCategoryNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    Status s = check_read(c, map, n, CAMSIM_NODE_CATEGORY);
                    // The count comes from the same helper as the lookup by index, so the indexes
                    // below it are the ones that call accepts.
                    return s != Status::Ok ? s : put(pValue, present_children(c, map, n).size());
                  });
}

spinError spinCategoryGetFeatureByIndex(spinNodeHandle hCategoryNode, size_t index,
                                        spinNodeHandle* phFeature) {
  return run_node("spinCategoryGetFeatureByIndex", hCategoryNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle& h) {
                    call.value(number(static_cast<int64_t>(index)));
                    Status s = check_read(c, map, n, CAMSIM_NODE_CATEGORY);
                    if (s != Status::Ok) return s;
                    // Built afresh on each call, so an index stays meaningful only while the same
                    // children are present.
                    const std::vector<size_t> children = present_children(c, map, n);
                    if (index >= children.size()) return Status::InvalidArgument;
                    return put(phFeature,
                               node_handle(call.bench, h.camera, map, children[index], -1));
                  });
}

// --- Integer ---

spinError spinIntegerGetValue(spinNodeHandle hNode, int64_t* pValue) {
  return run_node("spinIntegerGetValue", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    // The expected type goes into the check, so `ivalue` is read only from a node
                    // that passed as an integer.
                    Status s = check_read(c, map, n, CAMSIM_NODE_INTEGER);
                    return s != Status::Ok ? s : put(pValue, n.ivalue);
                  });
}

spinError spinIntegerSetValue(spinNodeHandle hNode, int64_t value) {
  return run_node("spinIntegerSetValue", hNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle&) {
                    call.value(number(value));
                    // The value is passed on without clamping, and the status of set_int is the
                    // answer.
                    return set_int(c, map, n, value);
                  });
}

spinError spinIntegerGetMin(spinNodeHandle hNode, int64_t* pValue) {
  return run_node("spinIntegerGetMin", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    // `false` selects the minimum; spinIntegerGetMax is the same call with `true`.
                    return int_bound(c, map, n, false, pValue);
                  });
}

spinError spinIntegerGetMax(spinNodeHandle hNode, int64_t* pValue) {
  return run_node("spinIntegerGetMax", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    return int_bound(c, map, n, true, pValue);
                  });
}

// --- Float ---

spinError spinFloatGetValue(spinNodeHandle hNode, double* pValue) {
  return run_node("spinFloatGetValue", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    Status s = check_read(c, map, n, CAMSIM_NODE_FLOAT);
                    return s != Status::Ok ? s : put(pValue, n.fvalue);
                  });
}

spinError spinFloatSetValue(spinNodeHandle hNode, double value) {
  return run_node("spinFloatSetValue", hNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle&) {
                    call.value(number(value));
                    // Passes false where MV_CC_SetFloatValue passes true, so keep the two apart
                    // when changing set_float.
                    return set_float(c, map, n, value, false);
                  });
}

spinError spinFloatGetMin(spinNodeHandle hNode, double* pValue) {
  return run_node("spinFloatGetMin", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    // `false` again means the lower bound, and the read check for a float node
                    // applies.
                    return float_bound(c, map, n, false, pValue);
                  });
}

spinError spinFloatGetMax(spinNodeHandle hNode, double* pValue) {
  return run_node("spinFloatGetMax", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    return float_bound(c, map, n, true, pValue);
                  });
}

// --- Boolean, string, command ---

spinError spinBooleanGetValue(spinNodeHandle hNode, bool8_t* pbValue) {
  return run_node(
      "spinBooleanGetValue", hNode, [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
        Status s = check_read(c, map, n, CAMSIM_NODE_BOOLEAN);
        // Read through int_value, not straight from a field, then narrowed to bool8_t so that both
        // arguments of `put` have the same type.
        return s != Status::Ok ? s : put(pbValue, static_cast<bool8_t>(int_value(c, map, n)));
      });
}

spinError spinBooleanSetValue(spinNodeHandle hNode, bool8_t bValue) {
  return run_node("spinBooleanSetValue", hNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle&) {
                    call.value(bValue ? "true" : "false");
                    // Whatever is not zero counts as true, so 2 sets the node just as 1 does.
                    return set_bool(c, map, n, bValue != 0);
                  });
}

spinError spinStringGetValue(spinNodeHandle hNode, char* pBuf, size_t* pBufLen) {
  return run_node("spinStringGetValue", hNode,
                  [&](Call&, Camera& c, camsim_map map, Node& n, Handle&) {
                    Status s = check_read(c, map, n, CAMSIM_NODE_STRING);
                    // put_text handles the sizes, so a null buffer asks for the length and a short
                    // one gets cut text with an error.
                    return s != Status::Ok ? s : put_text(n.svalue, pBuf, pBufLen);
                  });
}

spinError spinCommandExecute(spinNodeHandle hNode) {
  return run_node("spinCommandExecute", hNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle&) {
                    return execute(call.bench, c, map, n);
                  });
}

// --- Enumeration ---

spinError spinEnumerationGetNumEntries(spinNodeHandle hEnumNode, size_t* pValue) {
  return run_node("spinEnumerationGetNumEntries", hEnumNode,
                  [&](Call&, Camera&, camsim_map, Node& n, Handle&) {
                    // Only the type is tested, not read access, so the entries can be listed while
                    // the node can't be read. Unavailable entries are counted too.
                    if (n.type != CAMSIM_NODE_ENUMERATION) return Status::WrongType;
                    return put(pValue, n.entries.size());
                  });
}

spinError spinEnumerationGetEntryByIndex(spinNodeHandle hEnumNode, size_t index,
                                         spinNodeHandle* phEntry) {
  return run_node("spinEnumerationGetEntryByIndex", hEnumNode,
                  [&](Call& call, Camera&, camsim_map, Node& n, Handle& h) {
                    call.value(number(static_cast<int64_t>(index)));
                    if (n.type != CAMSIM_NODE_ENUMERATION) return Status::WrongType;
                    // Positions run over the available and unavailable entries alike, matching
                    // spinEnumerationGetNumEntries.
                    if (index >= n.entries.size()) return Status::InvalidArgument;
                    return entry_handle(call, h, index, phEntry);
                  });
}

spinError spinEnumerationGetEntryByName(spinNodeHandle hEnumNode, const char* pName,
                                        spinNodeHandle* phEntry) {
  return run_node("spinEnumerationGetEntryByName", hEnumNode,
                  [&](Call& call, Camera&, camsim_map, Node& n, Handle& h) {
                    // Must come before the name is logged, which is why it precedes even the type
                    // test.
                    if (pName == nullptr) return Status::InvalidArgument;
                    call.value(pName);
                    if (n.type != CAMSIM_NODE_ENUMERATION) return Status::WrongType;
                    const int i = entry_index(n, pName);
                    // The index is signed so that a negative value can mean "not found"; it is
                    // converted to size_t only after this test.
                    if (i < 0) return Status::NotFound;
                    return entry_handle(call, h, static_cast<size_t>(i), phEntry);
                  });
}

spinError spinEnumerationGetCurrentEntry(spinNodeHandle hEnumNode, spinNodeHandle* phEntry) {
  return run_node("spinEnumerationGetCurrentEntry", hEnumNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle& h) {
                    // Unlike listing entries, asking for the current one reads the node's value,
                    // so it needs the full read check.
                    Status s = check_read(c, map, n, CAMSIM_NODE_ENUMERATION);
                    if (s != Status::Ok) return s;
                    call.detail(n.entries[n.current].symbolic);
                    return entry_handle(call, h, n.current, phEntry);
                  });
}

spinError spinEnumerationSetIntValue(spinNodeHandle hEnumNode, int64_t value) {
  return run_node("spinEnumerationSetIntValue", hEnumNode,
                  [&](Call& call, Camera& c, camsim_map map, Node& n, Handle&) {
                    call.value(number(value));
                    // Only looks up the name for the log; whether the value is accepted is decided
                    // by set_enum_value.
                    for (const Entry& e : n.entries) {
                      if (e.value == value) call.detail(e.symbolic);
                    }
                    return set_enum_value(c, map, n, value);
                  });
}

}  // extern "C"

namespace {

template <typename Body>
spinError run_entry(const char* name, spinNodeHandle hEntry, Body body) {
  // The counterpart of run_node for entry handles: a plain node is refused with WrongType. Whether
  // the entry is available is not checked, so its value and name can be read either way.
  return run(name, HandleKind::Node, hEntry, [&](Call&, Handle& h) {
    Status s = usable(h);
    if (s != Status::Ok) return s;
    if (h.entry < 0) return Status::WrongType;
    return body(node_of(h).entries[static_cast<size_t>(h.entry)]);
  });
}

}  // namespace

extern "C" {

spinError spinEnumerationEntryGetIntValue(spinNodeHandle hEntry, int64_t* pValue) {
  return run_entry("spinEnumerationEntryGetIntValue", hEntry,
                   [&](const Entry& e) { return put(pValue, e.value); });
}

spinError spinEnumerationEntryGetSymbolic(spinNodeHandle hEntry, char* pBuf, size_t* pBufLen) {
  return run_entry("spinEnumerationEntryGetSymbolic", hEntry,
                   [&](const Entry& e) { return put_text(e.symbolic, pBuf, pBufLen); });
}

// --- Images ---

spinError spinImageIsIncomplete(spinImage hImage, bool8_t* pbIsIncomplete) {
  // The image calls go through `run` without `usable`, so an image already fetched can still be
  // read after its camera was unplugged or de-initialised.
  return run("spinImageIsIncomplete", HandleKind::Image, hImage, [&](Call&, Handle& h) {
    return put(pbIsIncomplete, static_cast<bool8_t>(h.frame.incomplete ? 1 : 0));
  });
}

spinError spinImageGetStatus(spinImage hImage, spinImageStatus* pStatus) {
  return run("spinImageGetStatus", HandleKind::Image, hImage, [&](Call&, Handle& h) {
    // Carries the same flag as spinImageIsIncomplete, so the two calls agree.
    return put(pStatus, h.frame.incomplete ? SPINNAKER_IMAGE_STATUS_DATA_INCOMPLETE
                                           : SPINNAKER_IMAGE_STATUS_NO_ERROR);
  });
}

spinError spinImageGetWidth(spinImage hImage, size_t* pWidth) {
  return run("spinImageGetWidth", HandleKind::Image, hImage,
             [&](Call&, Handle& h) { return put(pWidth, static_cast<size_t>(h.frame.width)); });
}

spinError spinImageGetHeight(spinImage hImage, size_t* pHeight) {
  return run("spinImageGetHeight", HandleKind::Image, hImage,
             [&](Call&, Handle& h) { return put(pHeight, static_cast<size_t>(h.frame.height)); });
}

spinError spinImageGetBufferSize(spinImage hImage, size_t* pSize) {
  // The size of the image's own storage, which was set to the frame's size when the image was
  // made.
  return run("spinImageGetBufferSize", HandleKind::Image, hImage,
             [&](Call&, Handle& h) { return put(pSize, h.data.size()); });
}

spinError spinImageGetData(spinImage hImage, void** ppData) {
  // Gives out the image's own storage and not a copy, so the client must not free it.
  return run("spinImageGetData", HandleKind::Image, hImage,
             [&](Call&, Handle& h) { return put(ppData, static_cast<void*>(h.data.data())); });
}

spinError spinImageGetFrameID(spinImage hImage, uint64_t* pFrameID) {
  return run("spinImageGetFrameID", HandleKind::Image, hImage,
             [&](Call&, Handle& h) { return put(pFrameID, static_cast<uint64_t>(h.frame.id)); });
}

spinError spinImageGetTimeStamp(spinImage hImage, uint64_t* pTimeStamp) {
  return run("spinImageGetTimeStamp", HandleKind::Image, hImage, [&](Call&, Handle& h) {
    return put(pTimeStamp, static_cast<uint64_t>(h.frame.timestamp_us) * 1000u);
  });
}

spinError spinImageRelease(spinImage hImage) {
  return run("spinImageRelease", HandleKind::Image, hImage, [&](Call& call, Handle& h) {
    call.detail("frame " + number(h.frame.id));
    // Frees one of the camera's buffers; the test keeps the count from dropping below zero.
    if (h.camera->acq.held > 0) --h.camera->acq.held;
    // Wakes threads waiting for a frame. With 10 images held no frame is delivered; this release
    // brings the count to 9, and a waiting spinCameraGetNextImageEx can go on.
    call.bench.cv.notify_all();
    // Comes last because `h`, its frame and its pixels are not to be used after this.
    remove_handle(call.bench, hImage);
    return Status::Ok;
  });
}

}  // extern "C"
