// The FLIR Spinnaker backend of flircamsrc: the camera_dev table over the
// Spinnaker C API. Every Spinnaker call returns an error code, 0 on success;
// any other code is printed in the backend's console message. Messages are
// gated by print_level ("haldebug"); the few that are always printed use
// g_print directly.
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SpinnakerC.h"
#include "gst_ksl_dev.h"
#include "gst_ksl_internal.h"

namespace {

// The state of one connection; the handles of the previous connection stay
// until they are overwritten or released.
struct FlirPriv {
  // Set only at the end of a successful flir_connect_device and null again after
  // flir_disconnect_device.
  spinCamera camera;
  // The typed accessors look their feature names up here, so they need a connected camera.
  spinNodeMapHandle node_map;     // GenICam map of the open camera
  // May be null on a connected camera, since connecting goes on without it; check it before use.
  spinNodeMapHandle tl_node_map;  // transport-layer device map
  // Reference taken by the enumeration and kept through the connection, until disconnecting or a
  // failed connect gives it back.
  spinSystem system;
  spinCameraList camera_list;  // from enumeration until connect destroys it
  // Non-null means the image is still owed to the SDK. A failed flir_release_capture_buffer leaves
  // it set, and give_back_images settles it later.
  spinImage image;             // lent by get_one_frame until released
  // Position in camera_list, chosen by the enumeration and used once by flir_connect_device.
  int32_t camera_index;
  int32_t table_ready;
};

// Static storage starts zeroed, so a slot that fill_table doesn't set is null, which the layer
// takes as "not supported".
camera_dev flir_camera;
FlirPriv flir_priv;
// The table carries this variable's address, so a write through dev->print_level takes effect at
// the next message. At 0, FLIR_PRINT shows nothing of level 1 or above.
int32_t print_level = 0;

// What the SDK refused to take back, offered again at the next chance (the
// next frame, disconnection or enumeration): a release that failed once must
// not hold the object for the rest of the process.
struct Refused {
  // One list per kind of object, because give_back_refused has to offer them back in a fixed
  // order.
  std::vector<spinImage> images;
  std::vector<spinCamera> cameras;
  std::vector<spinCameraList> lists;
  std::vector<spinSystem> systems;
};
Refused refused;

// The current pixel format's name; the record may point at it.
constexpr size_t kTextSize = 256;
// Each flir_get_pixel_format call overwrites this buffer: a pointer to it stays valid, but the
// text behind it changes with the next read.
char pfmt[kTextSize];

// Time the next frame may take to arrive.
constexpr uint64_t kFrameTimeoutMs = 1000;

// The image status "no error": IMAGE_NO_ERROR up to Spinnaker 2.x,
// SPINNAKER_IMAGE_STATUS_NO_ERROR from 3.0; the value is 0 in every version.
constexpr int kImageStatusNoError = 0;

// The do/while wrapper makes the macro one statement, so it can stand unbraced between `if` and
// `else`. Arguments are evaluated only when the message is printed: with print_level 3, a level 1
// message appears, while a level 4 one is skipped along with its arguments.
#define FLIR_PRINT(level, ...)                        \
  do {                                                \
    if (print_level >= (level)) g_print(__VA_ARGS__); \
  } while (0)

bool ok(spinError err) { return err == SPINNAKER_ERR_SUCCESS; }

int code(spinError err) { return static_cast<int>(err); }

// Relies on get_dev having pointed `priv` at the connection state; a table that didn't come from
// there can't be used with these functions.
FlirPriv& priv_of(camera_dev* dev) { return *static_cast<FlirPriv*>(dev->priv); }

// What a message shows for a text the caller may have left unset.
const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

enum class Access { Read, Write };

// Both flags are always asked; a query that fails counts as "no" and is
// reported with the name the caller gives the node.
bool node_is(spinNodeHandle node, const char* name, Access access) {
  bool8_t available = 0;
  spinError err = spinNodeIsAvailable(node, &available);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve node availability (%s node), with error %d...\n\n",
               name, code(err));
    available = 0;
  }
  // Stays 0 unless the query that matches `access` says otherwise.
  bool8_t allowed = 0;
  if (access == Access::Write) {
    err = spinNodeIsWritable(node, &allowed);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to retrieve node writability (%s node), with error %d...\n\n",
                 name, code(err));
    }
  } else {
    err = spinNodeIsReadable(node, &allowed);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to retrieve node readability (%s node), with error %d...\n\n",
                 name, code(err));
    }
  }
  // By now `err` belongs to the second query alone. A failure of the first was already turned into
  // available = 0, so either failure makes the answer false.
  if (!ok(err)) allowed = 0;
  return available != 0 && allowed != 0;
}

void print_unable_to_get(const char* what, const char* name) {
  FLIR_PRINT(1, "[flir] Unable to get %s (%s %s retrieval failed).\n\n", what, name, what);
}

// Looks `feature` up and runs the checks every typed access shares.
bool typed_node(camera_dev* dev, const char* feature, Access access, spinNodeType expected,
                spinNodeHandle* node) {
  // The checks run from cheap to specific: a name, an existing node, the needed access, then the
  // type. A null name or an unknown feature fails without a message, so callers can probe for
  // features a camera may lack.
  if (feature == nullptr) return false;
  if (!ok(spinNodeMapGetNode(priv_of(dev).node_map, feature, node))) return false;
  if (!node_is(*node, feature, access)) return false;
  spinNodeType type = UnknownNode;
  spinError err = spinNodeGetType(*node, &type);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve node type. Non-fatal error %d...\n\n", code(err));
    return false;
  }
  // A mismatch is refused silently. PixelFormat, for example, is an enumeration, so asking for it
  // through the integer accessors ends here with false.
  return type == expected;
}

// Reports a failure but doesn't record it: the caller decides whether the image goes to `refused`
// or stays in p.image for another try.
bool release_image(spinImage image) {
  spinError err = spinImageRelease(image);
  if (ok(err)) return true;
  FLIR_PRINT(1, "[flir] Unable to release image. Non-fatal error %d...\n\n", code(err));
  return false;
}

// A release that fails keeps the object for a later try.
bool release_refusable(spinImage image) {
  if (release_image(image)) return true;
  refused.images.push_back(image);
  return false;
}

// After this call the caller must forget the handle whatever the result: either the SDK took it
// back or `refused` now holds it. destroy_list and release_system work the same way.
bool release_camera(spinCamera camera) {
  if (ok(spinCameraRelease(camera))) return true;
  refused.cameras.push_back(camera);
  return false;
}

bool destroy_list(spinCameraList list) {
  spinError err = spinCameraListDestroy(list);
  if (ok(err)) return true;
  refused.lists.push_back(list);
  return false;
}

// Call this after the camera references and the list have been given back, because Spinnaker
// refuses to release a system that is still in use.
bool release_system(spinSystem system) {
  spinError err = spinSystemReleaseInstance(system);
  if (ok(err)) return true;
  FLIR_PRINT(1, "[flir] Unable to release system instance. Aborting with error %d...\n\n",
             code(err));
  refused.systems.push_back(system);
  return false;
}

// True when a release took the object, or the SDK no longer knows it.
bool gone(spinError err) { return ok(err) || err == SPINNAKER_ERR_INVALID_HANDLE; }

// Offers `held` back through `release`, keeping what is refused again.
template <typename Handle, typename Release>
void offer_back(std::vector<Handle>& held, Release release) {
  // remove_if calls `release` once for each handle, so each gets one new try. Those answered with
  // true are dropped and the others keep their order: of three handles where only the second is
  // refused again, just that one remains.
  held.erase(std::remove_if(held.begin(), held.end(), release), held.end());
}

// Unlike release_image, this prints nothing and also counts a handle the SDK no longer knows as
// settled, so such a handle isn't retried forever.
bool image_gone(spinImage image) { return gone(spinImageRelease(image)); }

// The image last lent out, if its release failed, and the images refused
// earlier: before the next image is taken or the camera closed.
void give_back_images(FlirPriv& p) {
  // A lent image that is refused here joins the list first and so gets a second try from
  // offer_back a moment later.
  if (p.image != nullptr && !image_gone(p.image)) refused.images.push_back(p.image);
  // Cleared in both cases, as the image now belongs to the SDK or to `refused`; keeping it here
  // would lead to a second release.
  p.image = nullptr;
  offer_back(refused.images, image_gone);
}

// Everything refused earlier, the camera before the list and the system that
// may wait for it.
void give_back_refused() {
  // Images go first because they belong to a camera that may itself be waiting in the next list.
  offer_back(refused.images, image_gone);
  offer_back(refused.cameras, [](spinCamera camera) { return gone(spinCameraRelease(camera)); });
  offer_back(refused.lists, [](spinCameraList list) {
    // Clearing drops the camera references the list holds. Its result is ignored, since the
    // destroy call decides whether the list is gone.
    spinCameraListClear(list);
    return gone(spinCameraListDestroy(list));
  });
  offer_back(refused.systems,
             [](spinSystem system) { return gone(spinSystemReleaseInstance(system)); });
}

// Gives back what an enumeration holds. Every step is tried even after one
// failed, so that nothing stays held; true when all succeeded.
bool release_enumeration(spinCameraList list, spinSystem system) {
  bool released = true;
  // Clearing comes before destroying so that the list lets go of its cameras, which the system
  // release further down depends on.
  spinError err = spinCameraListClear(list);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to clear camera list. Aborting with error %d...\n\n", code(err));
    released = false;
  }
  err = spinCameraListDestroy(list);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to destroy camera list. Aborting with error %d...\n\n", code(err));
    refused.lists.push_back(list);
    released = false;
  }
  // release_system stands on the left of && so that it runs even when an earlier step failed;
  // swapped, a false `released` would skip it and the system would stay held.
  return release_system(system) && released;
}

// Gives back a camera reference and the system after a failed connection.
void release_connection(FlirPriv& p, spinCamera camera) {
  // The camera is null when the list could not deliver one; then only the system has to go back.
  if (camera != nullptr) release_camera(camera);
  release_system(p.system);
  p.system = nullptr;
}

// --- Listings ---

void flir_print_device_info(spinNodeMapHandle map) {
  // Works on the transport-layer map, which can be read before the camera is initialised;
  // flir_connect_device calls it at that stage. Failures only cut the listing short and are not
  // passed to the caller.
  spinNodeHandle category = nullptr;
  spinError err = spinNodeMapGetNode(map, "DeviceInformation", &category);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve node. Non-fatal error %d...\n\n", code(err));
    return;
  }
  if (!node_is(category, "DeviceInformation", Access::Read)) {
    print_unable_to_get("node", "DeviceInformation");
    return;
  }
  size_t features = 0;
  err = spinCategoryGetNumFeatures(category, &features);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve number of nodes. Non-fatal error %d...\n\n",
               code(err));
    return;
  }
  // A feature that can't be read is skipped, so one bad node doesn't hide the rest.
  for (size_t i = 0; i < features; ++i) {
    spinNodeHandle feature = nullptr;
    err = spinCategoryGetFeatureByIndex(category, i, &feature);
    if (!ok(err)) {
      FLIR_PRINT(3, "[flir] Unable to retrieve node. Non-fatal error %d...\n\n", code(err));
      continue;
    }
    char name[kTextSize];
    // In and out parameter: the buffer's capacity goes in and the text's length comes out. That is
    // why it is set again before the value is read.
    size_t length = sizeof name;
    // The placeholder keeps `name` a valid string for the messages below.
    if (!ok(spinNodeGetName(feature, name, &length))) g_strlcpy(name, "Unknown name", sizeof name);
    if (!node_is(feature, name, Access::Read)) {
      FLIR_PRINT(3, "[flir] %s: Node not readable\n", name);
      continue;
    }
    spinNodeType type = UnknownNode;
    err = spinNodeGetType(feature, &type);
    if (!ok(err)) {
      FLIR_PRINT(3, "[flir] Unable to retrieve node type. Non-fatal error %d...\n\n", code(err));
      continue;
    }
    char value[kTextSize];
    length = sizeof value;
    if (!ok(spinNodeToString(feature, value, &length))) {
      g_strlcpy(value, "Unknown value", sizeof value);
    }
    FLIR_PRINT(4, "[flir] %s: %s\n", name, value);
  }
  FLIR_PRINT(4, "[flir] \n");
}

// Shown when the camera choice failed, so the user can pick an id: the number in each heading is
// the "camera" value to pass. The headings are printed at any print level, while the feature lines
// need level 4. The list remains the caller's to release.
void flir_print_device_list(spinCameraList list, size_t count) {
  g_print("Detected devices list\n");
  g_print("=======================\n\n");
  for (size_t i = 0; i < count; ++i) {
    // spinCameraListGet hands out a reference of its own for each camera, so every way out of this
    // loop body after it has to give that reference back, or the system can't be released later.
    spinCamera camera = nullptr;
    spinError err = spinCameraListGet(list, i, &camera);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to retrieve camera from list. Aborting with error %d...\n\n",
                 code(err));
      return;
    }
    spinNodeMapHandle map = nullptr;
    err = spinCameraGetTLDeviceNodeMap(camera, &map);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to retrieve TL device nodemap. Non-fatal error %d...\n\n",
                 code(err));
      release_camera(camera);
      return;
    }
    g_print("============= Camera Device %zu ============\n", i);
    flir_print_device_info(map);
    g_print("\n\n");
    err = spinCameraDeInit(camera);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to deinitialize camera. Aborting with error %d...\n\n",
                 code(err));
      release_camera(camera);
      return;
    }
    err = spinCameraRelease(camera);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to release camera. Non-fatal error %d...\n\n", code(err));
      refused.cameras.push_back(camera);
      return;
    }
  }
}

// --- Lifecycle ---

void flir_init() {}

// On success the system and the list pass to the connection state, where flir_connect_device takes
// them over. On failure both have been given back and false is returned, so the caller has nothing
// to clean up.
bool flir_device_enumerate(camera_dev* dev, int32_t camera_id) {
  FlirPriv& p = priv_of(dev);
  // Leftovers from an earlier session go first, so that an old system reference doesn't linger
  // beside the new one.
  give_back_refused();
  spinSystem system = nullptr;
  spinError err = spinSystemGetInstance(&system);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve system instance. Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  spinLibraryVersion version = {};
  spinSystemGetLibraryVersion(system, &version);
  FLIR_PRINT(4, "[flir] Spinnaker library version: %d.%d.%d.%d\n\n",
             static_cast<int>(version.major), static_cast<int>(version.minor),
             static_cast<int>(version.type), static_cast<int>(version.build));

  spinCameraList list = nullptr;
  err = spinCameraListCreateEmpty(&list);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to create camera list. Aborting with error %d...\n\n", code(err));
    // Only the system exists at this point. Once the list is created, failures go through
    // release_enumeration, which returns both.
    release_system(system);
    return false;
  }
  err = spinSystemGetCameras(system, list);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve camera list. Aborting with error %d...\n\n",
               code(err));
    release_enumeration(list, system);
    return false;
  }
  size_t count = 0;
  err = spinCameraListGetSize(list, &count);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve number of cameras. Aborting with error %d...\n\n",
               code(err));
    release_enumeration(list, system);
    return false;
  }
  g_print("Number of cameras detected: %u\n\n", static_cast<unsigned>(count));
  // Reported before the count is judged, so that zero cameras is reported too. The clamp to
  // G_MAXINT keeps the conversion from size_t to int from overflowing.
  ksl_report_camera_count(static_cast<int>(MIN(count, static_cast<size_t>(G_MAXINT))));

  if (count == 0) {
    if (release_enumeration(list, system)) FLIR_PRINT(1, "[flir] Not enough cameras!\n");
    return false;
  }
  size_t index = 0;
  // With no id given, a single camera is taken as index 0 and two or more are refused with a
  // listing. A given id must be below the count: with two cameras, 0 and 1 are accepted and 2 is
  // refused.
  if (camera_id < 0) {
    if (count > 1) {
      FLIR_PRINT(1, "[flir] multiple cameras found. please specify camera id\n\n");
      flir_print_device_list(list, count);
      release_enumeration(list, system);
      return false;
    }
  } else if (static_cast<size_t>(camera_id) >= count) {
    FLIR_PRINT(1, "[flir] invalid camera id passed\n\n");
    flir_print_device_list(list, count);
    release_enumeration(list, system);
    return false;
  } else {
    index = static_cast<size_t>(camera_id);
  }
  // The connection state is written only now that nothing can fail any more, so a failed
  // enumeration leaves these three fields as they were.
  p.camera_index = static_cast<int32_t>(index);
  p.system = system;
  p.camera_list = list;
  return true;
}

// A text node of a device-information map, "" when it cannot be read.
void read_text(spinNodeMapHandle map, const char* name, char* out, size_t size) {
  spinNodeHandle node = nullptr;
  size_t length = size;
  if (!ok(spinNodeMapGetNode(map, name, &node)) || !ok(spinStringGetValue(node, out, &length))) {
    out[0] = '\0';
  }
  out[size - 1] = '\0';
}

bool flir_connect_device(camera_dev* dev) {
  FlirPriv& p = priv_of(dev);
  spinCamera camera = nullptr;
  spinError err = spinCameraListGet(p.camera_list, static_cast<size_t>(p.camera_index), &camera);
  const bool taken = ok(err);
  if (!taken) {
    FLIR_PRINT(1, "[flir] Unable to retrieve camera from list. Aborting with error %d...\n\n",
               code(err));
    camera = nullptr;
  }
  // The list is given back whether or not the camera could be taken.
  err = spinCameraListClear(p.camera_list);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to clear camera list. Aborting with error %d...\n\n", code(err));
    destroy_list(p.camera_list);
    p.camera_list = nullptr;
    release_connection(p, camera);
    return false;
  }
  err = spinCameraListDestroy(p.camera_list);
  if (!ok(err)) refused.lists.push_back(p.camera_list);
  p.camera_list = nullptr;
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to destroy camera list. Aborting with error %d...\n\n", code(err));
    release_connection(p, camera);
    return false;
  }
  if (!taken) {
    release_connection(p, nullptr);
    return false;
  }

  spinNodeMapHandle tl_map = nullptr;
  err = spinCameraGetTLDeviceNodeMap(camera, &tl_map);
  if (ok(err)) {
    flir_print_device_info(tl_map);
    KsCameraInfo chosen = {};
    read_text(tl_map, "DeviceModelName", chosen.model, sizeof chosen.model);
    read_text(tl_map, "DeviceSerialNumber", chosen.serial, sizeof chosen.serial);
    ksl_report_chosen_camera(chosen.model, chosen.serial);
  } else {
    FLIR_PRINT(1, "[flir] Unable to retrieve TL device nodemap. Non-fatal error %d...\n\n",
               code(err));
    tl_map = nullptr;
  }
  err = spinCameraInit(camera);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to initialize camera. Aborting with error %d...\n\n", code(err));
    release_connection(p, camera);
    return false;
  }
  spinNodeMapHandle map = nullptr;
  err = spinCameraGetNodeMap(camera, &map);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve GenICam nodemap. Aborting with error %d...\n\n",
               code(err));
    spinCameraDeInit(camera);
    release_connection(p, camera);
    return false;
  }

  // An earlier process may have left the camera streaming.
  spinNodeHandle stop = nullptr;
  if (!ok(spinNodeMapGetNode(map, "AcquisitionStop", &stop))) {
    FLIR_PRINT(1, "[flir] Unable to get AcquistionStop node for camera\n");
  } else if (!ok(spinCommandExecute(stop))) {
    FLIR_PRINT(4, "[flir] No pending Acquistion for camera\n");
  }

  p.camera = camera;
  p.node_map = map;
  p.tl_node_map = tl_map;
  return true;
}

// Selects continuous acquisition and then starts the stream. It doesn't look at the trigger
// settings, which flir_set_camera_mode handles. Any failure up to the begin call returns false
// without a stream running.
bool flir_start_acquisition(camera_dev* dev) {
  FlirPriv& p = priv_of(dev);
  FLIR_PRINT(4, "[flir] \n*** IMAGE ACQUISITION ***\n\n");
  spinNodeHandle mode = nullptr;
  spinError err = spinNodeMapGetNode(p.node_map, "AcquisitionMode", &mode);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set acquisition mode to continuous (node retrieval). Aborting "
               "with error %d...\n\n",
               code(err));
    return false;
  }
  if (!node_is(mode, "AcquisitionMode", Access::Read)) {
    print_unable_to_get("entry", "AcquisitionMode");
    return false;
  }
  spinNodeHandle continuous = nullptr;
  // An enumeration is set by number: the name leads to the entry node, the entry to its integer
  // value, and that value is written to the enumeration node.
  err = spinEnumerationGetEntryByName(mode, "Continuous", &continuous);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set acquisition mode to continuous (entry 'continuous' "
               "retrieval). Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  if (!node_is(continuous, "AcquisitionModeContinuous", Access::Read)) {
    print_unable_to_get("entry", "AcquisitionMode 'Continuous'");
    return false;
  }
  int64_t value = 0;
  err = spinEnumerationEntryGetIntValue(continuous, &value);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set acquisition mode to continuous (entry int value retrieval). "
               "Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  // Reading was enough to find the entry; write access is a separate question, asked just before
  // the write.
  if (!node_is(mode, "AcquisitionMode", Access::Write)) {
    print_unable_to_get("entry", "AcquisitionMode");
    return false;
  }
  err = spinEnumerationSetIntValue(mode, value);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set acquisition mode to continuous (entry int value setting). "
               "Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  FLIR_PRINT(4, "[flir] Acquisition mode set to continuous...\n");

  err = spinCameraBeginAcquisition(p.camera);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to begin image acquisition. Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  FLIR_PRINT(4, "[flir] Acquiring images...\n");

  // For information only.
  spinNodeHandle serial = nullptr;
  // Starts empty so that the message below has a valid string even when the serial number can't be
  // read. Nothing from here on affects the result, as the stream is already running.
  char serial_number[kTextSize] = "";
  size_t length = sizeof serial_number;
  // The null test must come first, as connecting may have left this map unset.
  if (p.tl_node_map != nullptr &&
      ok(spinNodeMapGetNode(p.tl_node_map, "DeviceSerialNumber", &serial)) &&
      node_is(serial, "DeviceSerialNumber", Access::Read)) {
    if (!ok(spinStringGetValue(serial, serial_number, &length))) serial_number[0] = '\0';
  } else {
    print_unable_to_get("node", "DeviceSerialNumber");
  }
  FLIR_PRINT(4, "[flir] Device serial number retrieved as %s...\n", serial_number);
  FLIR_PRINT(4, "[flir] \n");
  return true;
}

const void* flir_get_one_frame(camera_dev* dev, uint32_t* size) {
  FlirPriv& p = priv_of(dev);
  give_back_images(p);
  spinImage image = nullptr;
  spinError err = spinCameraGetNextImageEx(p.camera, kFrameTimeoutMs, &image);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to get next image. Non-fatal error %d...\n\n", code(err));
    return nullptr;
  }
  bool8_t incomplete = 0;
  err = spinImageIsIncomplete(image, &incomplete);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to determine image completion. Non-fatal error %d...\n\n",
               code(err));
  }
  if (!ok(err) || incomplete != 0) {
    if (ok(err)) {
      spinImageStatus status = static_cast<spinImageStatus>(kImageStatusNoError);
      err = spinImageGetStatus(image, &status);
      if (ok(err)) {
        FLIR_PRINT(1, "[flir] Image incomplete with image status %d...\n",
                   static_cast<int>(status));
      } else {
        FLIR_PRINT(1, "[flir] Unable to retrieve image status. Non-fatal error %d...\n\n",
                   code(err));
      }
    }
    release_refusable(image);
    return nullptr;
  }

  size_t width = 0;
  if (ok(spinImageGetWidth(image, &width))) {
    FLIR_PRINT(4, "[flir] width = %u, ", static_cast<unsigned>(width));
  } else {
    FLIR_PRINT(1, "[flir] width = unknown, ");
  }
  size_t height = 0;
  if (ok(spinImageGetHeight(image, &height))) {
    FLIR_PRINT(4, "[flir] height = %u\n", static_cast<unsigned>(height));
  } else {
    FLIR_PRINT(1, "[flir] height = unknown\n");
  }
  size_t bytes = 0;
  err = spinImageGetBufferSize(image, &bytes);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to get capture size. Non-fatal error %d...\n\n", code(err));
    release_refusable(image);
    return nullptr;
  }
  FLIR_PRINT(4, "[flir] Buffer Size is %zd\n\n", static_cast<gssize>(bytes));
  void* data = nullptr;
  // A frame without bytes is no frame: the caller would copy from nowhere.
  if (!ok(spinImageGetData(image, &data)) || data == nullptr) {
    release_refusable(image);
    return nullptr;
  }
  // What the camera says of the frame; a frame without it is still a frame.
  uint64_t frame_id = 0;
  uint64_t timestamp = 0;
  const bool numbered = ok(spinImageGetFrameID(image, &frame_id));
  const bool timed = ok(spinImageGetTimeStamp(image, &timestamp));
  ksl_report_frame(numbered, frame_id, timed, timestamp);
  *size = static_cast<uint32_t>(bytes);
  p.image = image;
  return data;
}

// On failure p.image stays set, so the next frame request or the disconnect tries again.
bool flir_release_capture_buffer(camera_dev* dev) {
  FlirPriv& p = priv_of(dev);
  if (!release_image(p.image)) return false;
  p.image = nullptr;
  return true;
}

// Only fires the trigger; the resulting frame is fetched separately with flir_get_one_frame.
bool flir_soft_trigger(camera_dev* dev) {
  spinNodeHandle trigger = nullptr;
  if (!ok(spinNodeMapGetNode(priv_of(dev).node_map, "TriggerSoftware", &trigger))) return false;
  spinError err = spinCommandExecute(trigger);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to execute software trigger. Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  return true;
}

// Ends the stream only. The camera stays initialised and its node map usable until
// flir_disconnect_device.
bool flir_stop_acquisition(camera_dev* dev) {
  spinError err = spinCameraEndAcquisition(priv_of(dev).camera);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to end acquisition. Non-fatal error %d...\n\n", code(err));
    return false;
  }
  return true;
}

bool flir_disconnect_device(camera_dev* dev) {
  FlirPriv& p = priv_of(dev);
  // Images go back before their camera closes.
  give_back_images(p);
  // A failure here doesn't stop the clean-up: it is remembered in `closed` and reported through
  // the result at the end.
  spinError err = spinCameraDeInit(p.camera);
  const bool closed = ok(err);
  if (!closed) {
    FLIR_PRINT(1, "[flir] Unable to deinitialize camera. Aborting with error %d...\n\n", code(err));
  }
  // Released even when closing failed, so that the system can go too.
  const bool released = release_camera(p.camera);
  // Last, after the camera reference, since the system can't go while a camera is still in use. A
  // refusal parks it for the next enumeration.
  const bool system_released = release_system(p.system);
  // The handles are gone: nothing may reach the SDK through them any more.
  p.camera = nullptr;
  p.node_map = nullptr;
  p.tl_node_map = nullptr;
  p.system = nullptr;
  // False means that at least one step failed, not that the camera is still connected: the handles
  // have been dropped in any case.
  return closed && released && system_released;
}

// --- Typed feature access ---

bool flir_set_boolean_feature_value(camera_dev* dev, const char* feature, bool value) {
  spinNodeHandle node = nullptr;
  if (!typed_node(dev, feature, Access::Write, BooleanNode, &node)) return false;
  return ok(spinBooleanSetValue(node, value ? 1 : 0));
}

bool flir_get_boolean_feature_value(camera_dev* dev, const char* feature, bool* value) {
  spinNodeHandle node = nullptr;
  // The null test on `value` comes first, so a call without a destination never reaches the SDK.
  if (value == nullptr || !typed_node(dev, feature, Access::Read, BooleanNode, &node)) {
    return false;
  }
  // Read into a local of the SDK's own flag type, so that the caller's bool is written only after
  // a successful read.
  bool8_t flag = 0;
  if (!ok(spinBooleanGetValue(node, &flag))) return false;
  *value = flag != 0;
  return true;
}

bool flir_set_integer_feature_value(camera_dev* dev, const char* feature, int64_t value) {
  spinNodeHandle node = nullptr;
  if (!typed_node(dev, feature, Access::Write, IntegerNode, &node)) return false;
  int64_t max = 0;
  int64_t min = 0;
  // The limits are asked at each write because they can move with other settings; the largest
  // Width, for example, usually shrinks with binning.
  if (!ok(spinIntegerGetMax(node, &max)) || !ok(spinIntegerGetMin(node, &min))) return false;
  // Out-of-range values are refused, not clamped: with limits 16 to 1440, a request for 2000
  // returns false and the camera keeps its value. Whether the value fits the node's step is left
  // to the SDK call below.
  if (value < min || value > max) return false;
  return ok(spinIntegerSetValue(node, value));
}

bool flir_get_integer_feature_value(camera_dev* dev, const char* feature, int64_t* value) {
  spinNodeHandle node = nullptr;
  if (value == nullptr || !typed_node(dev, feature, Access::Read, IntegerNode, &node)) {
    return false;
  }
  return ok(spinIntegerGetValue(node, value));
}

bool flir_set_float_feature_value(camera_dev* dev, const char* feature, double value) {
  spinNodeHandle node = nullptr;
  if (!typed_node(dev, feature, Access::Write, FloatNode, &node)) return false;
  double max = 0;
  double min = 0;
  // Both limits must be known before the comparison; if either can't be read, nothing is written.
  if (!ok(spinFloatGetMax(node, &max)) || !ok(spinFloatGetMin(node, &min))) return false;
  // Written so that NaN is refused as well.
  if (!(value >= min && value <= max)) return false;
  return ok(spinFloatSetValue(node, value));
}

bool flir_get_float_feature_value(camera_dev* dev, const char* feature, double* value) {
  spinNodeHandle node = nullptr;
  if (value == nullptr || !typed_node(dev, feature, Access::Read, FloatNode, &node)) {
    return false;
  }
  return ok(spinFloatGetValue(node, value));
}

// The entries of an enumeration, numbered from 1, for a user who asked for
// one the camera does not offer.
void print_entries(spinNodeHandle node) {
  size_t entries = 0;
  spinError err = spinEnumerationGetNumEntries(node, &entries);
  if (!ok(err)) {
    FLIR_PRINT(1, "[flir] Unable to retrieve number of entries. Aborting with error %d...\n\n",
               code(err));
    return;
  }
  FLIR_PRINT(1, "[flir] Number of entries = %d\n", static_cast<int>(entries));
  for (size_t i = 0; i < entries; ++i) {
    spinNodeHandle entry = nullptr;
    // The SDK counts entries from 0, while the printed number is one higher: index 0 appears as
    // [1].
    err = spinEnumerationGetEntryByIndex(node, i, &entry);
    if (!ok(err)) {
      FLIR_PRINT(1, "[flir] Unable to retrieve enum node (error %d)...\n\n", code(err));
      return;
    }
    char name[kTextSize];
    size_t length = sizeof name;
    if (!ok(spinEnumerationEntryGetSymbolic(entry, name, &length))) {
      FLIR_PRINT(1, "[flir] Unable to retrieve symbolic name of enum\n");
      return;
    }
    FLIR_PRINT(1, "[flir] [%d] %s\n", static_cast<int>(i) + 1, name);
  }
}

// Goes from entry name to integer value to node, and returns true only when the final write
// succeeded. Null names are refused at the start, which lets callers such as flir_set_camera_mode
// pass on unset strings.
bool flir_set_enum_feature_value(camera_dev* dev, const char* feature, const char* entry) {
  if (feature == nullptr || entry == nullptr) return false;
  spinNodeHandle node = nullptr;
  spinError err = spinNodeMapGetNode(priv_of(dev).node_map, feature, &node);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set pixel format (node retrieval). Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  if (!node_is(node, feature, Access::Read)) {
    print_unable_to_get("node", feature);
    return false;
  }
  spinNodeHandle entry_node = nullptr;
  // An entry name the node doesn't know at all fails here, without the listing that an existing
  // but unavailable entry gets below.
  err = spinEnumerationGetEntryByName(node, entry, &entry_node);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set pixel format (enum entry retrieval). Aborting with error "
               "%d...\n\n",
               code(err));
    return false;
  }
  char entry_name[kTextSize];
  // Used only in messages: feature "PixelFormat" with entry "Mono8" is reported as
  // "PixelFormatMono8".
  g_snprintf(entry_name, sizeof entry_name, "%s%s", feature, entry);
  // An entry can exist in the node map and still not be offered by this camera, so the user is
  // shown the list of entries.
  if (!node_is(entry_node, entry_name, Access::Read)) {
    print_unable_to_get("entry", entry);
    print_entries(node);
    return false;
  }
  int64_t value = 0;
  err = spinEnumerationEntryGetIntValue(entry_node, &value);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set pixel format (enum entry int value retrieval). Aborting with "
               "error %d...\n\n",
               code(err));
    return false;
  }
  // Asked after the entry checks, so that an unavailable entry is reported as such even while the
  // feature is locked.
  if (!node_is(node, feature, Access::Write)) {
    print_unable_to_get("node", feature);
    return false;
  }
  err = spinEnumerationSetIntValue(node, value);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set pixel format (enum entry setting). Aborting with error "
               "%d...\n\n",
               code(err));
    return false;
  }
  return true;
}

bool flir_get_enum_feature_value(camera_dev* dev, const char* feature, char* buffer) {
  if (feature == nullptr || buffer == nullptr) return false;
  spinNodeHandle node = nullptr;
  spinError err = spinNodeMapGetNode(priv_of(dev).node_map, feature, &node);
  if (!ok(err)) {
    FLIR_PRINT(1,
               "[flir] Unable to set pixel format (node retrieval). Aborting with error %d...\n\n",
               code(err));
    return false;
  }
  spinNodeHandle entry = nullptr;
  if (!ok(spinEnumerationGetCurrentEntry(node, &entry))) return false;
  // Tells the SDK the buffer's capacity, so `buffer` must really have 256 bytes; a smaller one
  // could be overrun.
  size_t length = kTextSize;
  return ok(spinEnumerationEntryGetSymbolic(entry, buffer, &length));
}

const char* flir_get_feature_name(propid id) { return ksl_feature_name(id); }

// --- Camera settings ---

const char* flir_get_pixel_format(camera_dev* dev) {
  // A failed read leaves no name, rather than an earlier camera's.
  if (!flir_get_enum_feature_value(dev, "PixelFormat", pfmt)) pfmt[0] = '\0';
  return pfmt;
}

bool flir_set_pixel_format(camera_dev* dev, const char* name) {
  // A null name fails inside the setter, so the success message always has a real string and only
  // the failure message needs shown().
  if (flir_set_enum_feature_value(dev, "PixelFormat", name)) {
    FLIR_PRINT(4, "[flir] PixelFormat set to %s\n", name);
    return true;
  }
  FLIR_PRINT(1, "[flir] FAILED to set PixelFormat %s\n", shown(name));
  return false;
}

bool flir_set_camera_width(camera_dev* dev, int64_t width) {
  return flir_set_integer_feature_value(dev, "Width", width);
}

bool flir_set_camera_height(camera_dev* dev, int64_t height) {
  return flir_set_integer_feature_value(dev, "Height", height);
}

// The allowed offset normally depends on the current width, so the width has to be set first: on a
// sensor 1440 pixels wide with Width at 1000, at most 440 is left for OffsetX.
bool flir_set_camera_offsetx(camera_dev* dev, int64_t offset) {
  return flir_set_integer_feature_value(dev, "OffsetX", offset);
}

bool flir_set_camera_offsety(camera_dev* dev, int64_t offset) {
  return flir_set_integer_feature_value(dev, "OffsetY", offset);
}

bool flir_set_camera_binningh(camera_dev* dev, int32_t binning) {
  // The selector decides which binning stage the factor applies to, so it is written first. If
  // "All" can't be selected, the factor isn't touched.
  if (!flir_set_enum_feature_value(dev, "BinningSelector", "All")) return false;
  return flir_set_integer_feature_value(dev, "BinningHorizontal", binning);
}

bool flir_set_camera_binningv(camera_dev* dev, int32_t binning) {
  if (!flir_set_enum_feature_value(dev, "BinningSelector", "All")) return false;
  return flir_set_integer_feature_value(dev, "BinningVertical", binning);
}

bool flir_set_camera_black_level(camera_dev* dev, double level) {
  return flir_set_float_feature_value(dev, "BlackLevel", level);
}

// While automatic gain is active the Gain node is normally not writable, and this returns false;
// set GainAuto to "Off" beforehand.
bool flir_set_camera_gain(camera_dev* dev, double gain) {
  return flir_set_float_feature_value(dev, "Gain", gain);
}

bool flir_set_camera_exposure(camera_dev* dev, double exposure) {
  // ExposureTime has meaning only in the "Timed" mode, so the mode comes first. The time is in
  // microseconds: 10000 stands for 10 ms.
  if (!flir_set_enum_feature_value(dev, "ExposureMode", "Timed")) return false;
  return flir_set_float_feature_value(dev, "ExposureTime", exposure);
}

bool flir_set_camera_gamma(camera_dev* dev, double gamma) {
  // Gamma is switched on first, since its value normally can't be written or has no effect while
  // the correction is disabled. A camera without the switch fails here.
  if (!flir_set_boolean_feature_value(dev, "GammaEnable", true)) return false;
  return flir_set_float_feature_value(dev, "Gamma", gamma);
}

bool flir_set_camera_auto_gain(camera_dev* dev, const char* mode) {
  return flir_set_enum_feature_value(dev, "GainAuto", mode);
}

bool flir_set_camera_auto_exposure(camera_dev* dev, const char* mode) {
  if (flir_set_enum_feature_value(dev, "ExposureAuto", mode)) return true;
  FLIR_PRINT(1, "[flir] %s: FAILED! setting exposure auto to %s\n", __func__, shown(mode));
  return false;
}

// Triggered mode: the trigger is switched off while its selector and source
// change, and on last.
bool flir_set_camera_mode(camera_dev* dev, bool continuous, const char* trigger_source,
                          const char* trigger_selector) {
  // The trigger source and selector are ignored in this branch and may be null.
  if (continuous) {
    if (!flir_set_enum_feature_value(dev, "AcquisitionMode", "Continuous")) {
      FLIR_PRINT(1, "[flir] %s: FAILED! setting acquisition mode\n", __func__);
      return false;
    }
    if (!flir_set_enum_feature_value(dev, "TriggerMode", "Off")) {
      FLIR_PRINT(1, "[flir] %s: FAILED! setting trigger mode to off\n", __func__);
      return false;
    }
    return true;
  }
  // If a later step fails, the trigger stays off, so the camera is left free-running rather than
  // waiting on a half-configured trigger.
  if (!flir_set_enum_feature_value(dev, "TriggerMode", "Off")) {
    FLIR_PRINT(1, "[flir] %s: FAILED! setting trigger mode to off\n", __func__);
    return false;
  }
  // The source below applies to the trigger selected here, so the selector has to come first. A
  // null selector or source makes its step fail.
  if (!flir_set_enum_feature_value(dev, "TriggerSelector", trigger_selector)) {
    FLIR_PRINT(1, "[flir] %s: FAILED! setting trigger selector to %s\n", __func__,
               shown(trigger_selector));
    return false;
  }
  if (!flir_set_enum_feature_value(dev, "TriggerSource", trigger_source)) {
    FLIR_PRINT(1, "[flir] %s: FAILED! setting trigger source to %s\n", __func__,
               shown(trigger_source));
    return false;
  }
  if (!flir_set_enum_feature_value(dev, "TriggerMode", "On")) {
    FLIR_PRINT(1, "[flir] %s: FAILED! setting trigger mode to on\n", __func__);
    return false;
  }
  return true;
}

// Older firmware names the switch "AcquisitionFrameRateEnabled".
bool flir_set_frame_rate_enable(camera_dev* dev, bool enable) {
  // Automatic rate control would compete with a manual rate, so enabling writes "Off" and
  // disabling writes "Continuous". The result is ignored because not every camera has this node;
  // the boolean switch decides success.
  flir_set_enum_feature_value(dev, "AcquisitionFrameRateAuto", enable ? "Off" : "Continuous");
  if (flir_set_boolean_feature_value(dev, "AcquisitionFrameRateEnable", enable)) return true;
  return flir_set_boolean_feature_value(dev, "AcquisitionFrameRateEnabled", enable);
}

bool flir_set_frame_rate(camera_dev* dev, double fps) {
  // The rate is normally writable only after flir_set_frame_rate_enable(dev, true), and it has to
  // lie within the limits the camera reports at that moment.
  if (!flir_set_float_feature_value(dev, "AcquisitionFrameRate", fps)) return false;
  double resulting = 0;
  // Read back for the message only; a camera without this node still counts as set.
  if (flir_get_float_feature_value(dev, "AcquisitionResultingFrameRate", &resulting)) {
    FLIR_PRINT(4, "[flir] Resulting FPS: %f\n", resulting);
  } else {
    FLIR_PRINT(3, "[flir] Unable to retrieve resulting FPS\n");
  }
  return true;
}

double flir_get_camera_frame_rate(camera_dev* dev) {
  double rate = 0;
  // The resulting rate is preferred because it includes limits such as exposure time: with 60
  // requested and an exposure of 50 ms, no more than about 20 frames per second can come. The
  // requested rate is the fallback.
  if (flir_get_float_feature_value(dev, "AcquisitionResultingFrameRate", &rate)) return rate;
  if (flir_get_float_feature_value(dev, "AcquisitionFrameRate", &rate)) return rate;
  FLIR_PRINT(1, "[flir] failed to get frame rate\n");
  return -1.0;
}

// A new backend function takes effect only once it is assigned here; until then its slot stays
// null and the layer answers for it.
void fill_table(camera_dev* t) {
  t->init = flir_init;
  t->device_enumerate = flir_device_enumerate;
  t->connect_device = flir_connect_device;
  t->disconnect_device = flir_disconnect_device;
  t->start_acquisition = flir_start_acquisition;
  t->stop_acquisition = flir_stop_acquisition;
  t->get_one_frame = flir_get_one_frame;
  t->get_feature_name = flir_get_feature_name;
  t->release_capture_buffer = flir_release_capture_buffer;
  t->set_camera_offsetx = flir_set_camera_offsetx;
  t->set_camera_offsety = flir_set_camera_offsety;
  t->set_pixel_format = flir_set_pixel_format;
  t->get_pixel_format = flir_get_pixel_format;
  t->set_camera_width = flir_set_camera_width;
  t->set_camera_height = flir_set_camera_height;
  t->set_frame_rate = flir_set_frame_rate;
  t->set_frame_rate_enable = flir_set_frame_rate_enable;
  t->get_camera_frame_rate = flir_get_camera_frame_rate;
  t->set_camera_black_level = flir_set_camera_black_level;
  t->set_camera_auto_gain = flir_set_camera_auto_gain;
  t->set_camera_gain = flir_set_camera_gain;
  t->set_camera_gamma = flir_set_camera_gamma;
  t->set_camera_binningh = flir_set_camera_binningh;
  t->set_camera_binningv = flir_set_camera_binningv;
  t->set_camera_mode = flir_set_camera_mode;
  t->set_camera_auto_exposure = flir_set_camera_auto_exposure;
  t->set_camera_exposure = flir_set_camera_exposure;
  t->soft_trigger = flir_soft_trigger;
  t->set_boolean_feature_value = flir_set_boolean_feature_value;
  t->get_boolean_feature_value = flir_get_boolean_feature_value;
  t->set_integer_feature_value = flir_set_integer_feature_value;
  t->get_integer_feature_value = flir_get_integer_feature_value;
  t->set_float_feature_value = flir_set_float_feature_value;
  t->get_float_feature_value = flir_get_float_feature_value;
  // Slots 34 and 35 (string features) stay empty.
  t->set_enum_feature_value = flir_set_enum_feature_value;
  t->get_enum_feature_value = flir_get_enum_feature_value;
}

}  // namespace

// Hands out the same static table whatever `type` says, so all callers within the plugin share one
// connection state. Call it before using any slot, since it sets `priv` and `print_level`.
camera_dev* get_dev(unsigned char type) {
  flir_camera.priv = &flir_priv;
  flir_camera.print_level = &print_level;
  // Filling happens on the first call only. Later calls leave the slots and an open connection as
  // they are.
  if (flir_priv.table_ready == 0) {
    fill_table(&flir_camera);
    flir_priv.table_ready = 1;
  }
  return &flir_camera;
}

// --- Listing for the device provider ---
// The cameras Spinnaker sees, read from their transport-layer maps with
// references of its own: no camera is initialised and flir_priv is not touched.
// What the SDK refuses to take back is kept with the other refusals and
// offered again at the next enumeration (listing also runs while a camera
// streams, to tell an unplugged camera from a late frame).
int ksl_list_cameras(camera_dev*, KsCameraInfo* cameras, int capacity) {
  spinSystem system = nullptr;
  if (!ok(spinSystemGetInstance(&system))) return -1;
  spinCameraList list = nullptr;
  if (!ok(spinCameraListCreateEmpty(&list))) {
    release_system(system);
    return -1;
  }
  size_t count = 0;
  const bool listed =
      ok(spinSystemGetCameras(system, list)) && ok(spinCameraListGetSize(list, &count));
  for (size_t i = 0; listed && i < count && i < static_cast<size_t>(capacity); ++i) {
    spinCamera camera = nullptr;
    if (!ok(spinCameraListGet(list, i, &camera))) continue;
    spinNodeMapHandle map = nullptr;
    if (ok(spinCameraGetTLDeviceNodeMap(camera, &map))) {
      read_text(map, "DeviceModelName", cameras[i].model, sizeof cameras[i].model);
      read_text(map, "DeviceSerialNumber", cameras[i].serial, sizeof cameras[i].serial);
    }
    release_camera(camera);
  }
  release_enumeration(list, system);
  return listed ? static_cast<int>(MIN(count, static_cast<size_t>(G_MAXINT))) : -1;
}

// --- Enumeration entries, for the element's report of a refused setting ---
// Only the entries available now count as offered.
int ksl_enum_entries(camera_dev* dev, const char* feature, KsEntryName* entries, int capacity,
                     KsEntryName* current) {
  if (dev == nullptr || dev->priv == nullptr || feature == nullptr) return -1;
  if (priv_of(dev).node_map == nullptr) return -1;
  spinNodeHandle node = nullptr;
  if (!ok(spinNodeMapGetNode(priv_of(dev).node_map, feature, &node))) return -1;
  spinNodeType type = UnknownNode;
  if (!ok(spinNodeGetType(node, &type)) || type != EnumerationNode) return -1;
  size_t total = 0;
  if (!ok(spinEnumerationGetNumEntries(node, &total))) return -1;
  if (current != nullptr) {
    char name[kTextSize];
    current->text[0] = '\0';
    if (flir_get_enum_feature_value(dev, feature, name)) {
      g_strlcpy(current->text, name, sizeof current->text);
    }
  }
  int count = 0;
  for (size_t i = 0; i < total && count < capacity; ++i) {
    spinNodeHandle entry = nullptr;
    bool8_t available = 0;
    if (!ok(spinEnumerationGetEntryByIndex(node, i, &entry))) break;
    if (!ok(spinNodeIsAvailable(entry, &available)) || available == 0) continue;
    char name[kTextSize];
    size_t length = sizeof name;
    if (!ok(spinEnumerationEntryGetSymbolic(entry, name, &length))) continue;
    g_strlcpy(entries[count].text, name, sizeof entries[count].text);
    ++count;
  }
  return count;
}

// --- Frames straight into the caller's memory ---
// Spinnaker lends its own image: the element copies from it, once.
uint32_t ksl_frame_capacity(camera_dev*) { return 0; }
bool ksl_get_one_frame_into(camera_dev*, void*, uint32_t, uint32_t*) { return false; }
