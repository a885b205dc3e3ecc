// The Hikvision MVS backend of "hikcamsrc": device lifecycle, acquisition and
// feature access through the MVS camera-control SDK. Reached only through the
// camera_dev table that get_dev hands out.
//
// Numeric settings are clamped into the camera's range rather than refused,
// and enumeration names are turned into numbers here, from mvs_enum_list,
// before the SDK sees them. Diagnostics go to the console through g_print,
// gated by print_level (the element's "haldebug").
#include <MvCameraControl.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "gst_ksl_dev.h"
#include "gst_ksl_internal.h"

namespace {

// --- Backend state (one camera per process) ---------------------------------

struct MvsData {
  MV_CC_DEVICE_INFO device_info;  // the chosen device's record, copied from the enumeration
  int32_t camera_index;           // its index in the enumeration
  MVCC_INTVALUE payload_size;     // "PayloadSize" as read when acquisition started
  int64_t tick_frequency;         // the device clock's ticks per second; 0: unknown
};
// What the backend reads, where every release from 3.0 on has it. The device
// record's total size differs between releases (572 bytes up to 4.4, 636 in
// the 2025 4.x headers, whose union gained a member): it is copied whole at
// the size the headers give, and only these positions are relied on.
static_assert(offsetof(MV_CC_DEVICE_INFO, nTLayerType) == 12, "transport type 12 bytes in");
static_assert(offsetof(MV_CC_DEVICE_INFO, SpecialInfo) == 32, "transport info 32 bytes in");
static_assert(sizeof(MV_CC_DEVICE_INFO) >= 572, "the transport union holds the USB3 record");
static_assert(offsetof(MV_GIGE_DEVICE_INFO, chManufacturerName) == 20, "GigE vendor at 20");
static_assert(offsetof(MV_GIGE_DEVICE_INFO, chModelName) == 52, "GigE model at 52");
static_assert(offsetof(MV_GIGE_DEVICE_INFO, chDeviceVersion) == 84, "GigE version at 84");
static_assert(offsetof(MV_GIGE_DEVICE_INFO, chSerialNumber) == 164, "GigE serial at 164");
static_assert(offsetof(MV_USB3_DEVICE_INFO, idVendor) == 4, "USB3 vendor id at 4");
static_assert(offsetof(MV_USB3_DEVICE_INFO, idProduct) == 6, "USB3 product id at 6");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chVendorName) == 76, "USB3 vendor at 76");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chModelName) == 140, "USB3 model at 140");
static_assert(offsetof(MV_USB3_DEVICE_INFO, chSerialNumber) == 396, "USB3 serial at 396");
static_assert(offsetof(MV_CC_DEVICE_INFO_LIST, pDeviceInfo) == 8, "device pointers 8 bytes in");
static_assert(sizeof(MV_CC_DEVICE_INFO_LIST) == 8 + 8 * MV_MAX_DEVICE_NUM, "256 device pointers");
static_assert(offsetof(MVCC_INTVALUE, nCurValue) == 0 && sizeof(MVCC_INTVALUE) == 32,
              "PayloadSize comes in the 32-bit record");
static_assert(sizeof(MV_FRAME_OUT_INFO_EX) == 264, "the frame record the SDK fills");
static_assert(offsetof(MV_FRAME_OUT_INFO_EX, nFrameLen) == 40, "byte count 40 bytes in");

// The one table that get_dev fills and returns. Its handle is set by mvs_connect_device and used
// by the functions that talk to an open camera.
camera_dev mvs_camera;
MvsData mvs_data;
// Callers change this through the pointer get_dev stores in the table. At 0 say prints nothing,
// because the lowest level passed to it is 1.
int32_t print_level = 0;

// Handles the SDK refused to destroy, offered again at the next enumeration:
// a destruction that failed once must not keep the device for good.
std::vector<void*> refused_handles;

constexpr unsigned int kTransportMask = MV_GIGE_DEVICE | MV_USB_DEVICE;  // 5
constexpr unsigned int kFrameSlack = 2048;      // bytes beyond the payload size
constexpr unsigned int kFrameTimeoutMs = 2000;  // one frame's wait

// --- Enumeration values ------------------------------------------------------

// A feature row opens a group, its entry rows follow with their values, and
// "NULL" closes it; "INVALID" ends the table.
struct MvsEnumRow {
  // Entry names repeat from group to group ("Off" stands in three of them), so a name means
  // something only together with the group it is looked up in.
  const char* name;
  int64_t value;
};

// Larger than the number of rows filled in. The rest are zero-initialised and have a null name,
// which is why the loops test for nullptr as well as for "INVALID".
constexpr size_t kEnumRows = 100;

const MvsEnumRow mvs_enum_list[kEnumRows] = {
    {"PixelFormat", 0},
    {"Mono8", 0x01080001},
    {"RGB8Packed", 0x02180014},
    {"YUV422_8_UYVY", 0x0210001F},
    {"BayerGR8", 0x01080008},
    {"BayerRG8", 0x01080009},
    {"BayerGB8", 0x0108000A},
    {"BayerBG8", 0x0108000B},
    {"NULL", 0},
    {"GainAuto", 0},
    {"Off", 0},
    {"Once", 1},
    {"Continuous", 2},
    {"NULL", 0},
    {"ExposureAuto", 0},
    {"Off", 0},
    {"Once", 1},
    {"Continuous", 2},
    {"NULL", 0},
    {"ExposureMode", 0},
    {"Timed", 0},
    {"NULL", 0},
    {"TriggerSource", 0},
    {"Software", 7},
    {"NULL", 0},
    {"TriggerSelector", 0},
    {"FrameStart", 3},
    {"FrameEnd", 4},
    {"FrameActive", 5},
    {"FrameBurstStart", 6},
    {"FrameBurstEnd", 7},
    {"NULL", 0},
    {"TriggerMode", 0},
    {"Off", 0},
    {"On", 1},
    {"NULL", 0},
    {"BinningSelector", 0},
    {"Region0", 0},
    {"NULL", 0},
    {"BinningHorizontal", 0},
    {"BinningHorizontal1", 1},
    {"NULL", 0},
    {"BinningVertical", 0},
    {"BinningVertical1", 1},
    {"NULL", 0},
    {"INVALID", 0},
};

// The null test comes first because strcmp must not be given the null name of an unfilled row.
bool is_row(size_t i, const char* name) {
  return mvs_enum_list[i].name != nullptr && std::strcmp(mvs_enum_list[i].name, name) == 0;
}

// Index of the row that opens `feature`'s group, or -1. Only group rows are
// compared, so an entry name ("Off") never passes for a feature.
int find_group(const char* feature) {
  if (feature == nullptr) return -1;
  // Row 0 opens a group, so the flag starts true. After that it is true only for the row that
  // follows a "NULL". Searching for "GainAuto" passes the PixelFormat rows 0 to 8 and returns 9,
  // while "Off" at row 10 is not even compared.
  bool at_group_row = true;
  for (size_t i = 0; i < kEnumRows && mvs_enum_list[i].name != nullptr; ++i) {
    // Tested before the comparison, so asking for a feature called "INVALID" gives -1 and not the
    // closing row.
    if (is_row(i, "INVALID")) break;
    if (at_group_row && is_row(i, feature)) return static_cast<int>(i);
    at_group_row = is_row(i, "NULL");
  }
  return -1;
}

// The value of `entry` in the group opened at row `group`.
bool find_entry(int group, const char* entry, int64_t* value) {
  // Accepting -1 lets callers nest find_group inside the call without checking its result. On a
  // false return *value keeps what it held.
  if (group < 0 || entry == nullptr) return false;
  for (size_t i = group + 1; i < kEnumRows && mvs_enum_list[i].name != nullptr; ++i) {
    // Stopping at the end of the group keeps a lookup from running on into the next one:
    // "Software" is not found under "GainAuto", although "TriggerSource" holds it further down.
    if (is_row(i, "NULL") || is_row(i, "INVALID")) break;
    if (is_row(i, entry)) {
      *value = mvs_enum_list[i].value;
      return true;
    }
  }
  return false;
}

// The name of the group's first entry with `value`, or nullptr.
const char* find_name(int group, int64_t value) {
  // The reverse of find_entry, with the same bounds. In the "GainAuto" group 2 gives "Continuous"
  // and 5 gives nullptr. The pointer refers to a string literal of the table, so nobody frees it.
  if (group < 0) return nullptr;
  for (size_t i = group + 1; i < kEnumRows && mvs_enum_list[i].name != nullptr; ++i) {
    if (is_row(i, "NULL") || is_row(i, "INVALID")) break;
    if (mvs_enum_list[i].value == value) return mvs_enum_list[i].name;
  }
  return nullptr;
}

// --- Console ------------------------------------------------------------------

void say(int level, const char* format, ...) G_GNUC_PRINTF(2, 3);
// Level 1 carries failures, 3 notes on values out of range, and 4 progress and the values chosen.
// A message is printed when print_level is at least its level, so 3 shows failures and range
// notes.
void say(int level, const char* format, ...) {
  if (print_level < level) return;
  va_list args;
  va_start(args, format);
  gchar* text = g_strdup_vprintf(format, args);
  va_end(args);
  // The finished text goes through "%s", since a percent sign in it would otherwise be read as a
  // new format directive.
  g_print("%s", text);
  g_free(text);
}

// A text field of a device record, which need not be terminated.
int text_length(const unsigned char* text, size_t capacity) {
  // The search stops at the field's capacity. A 16-byte field without a terminator gives 16, and
  // one holding "AB" and then a zero gives 2.
  const void* end = std::memchr(text, '\0', capacity);
  return static_cast<int>(end != nullptr ? static_cast<const unsigned char*>(end) - text
                                         : capacity);
}
// Expands to two arguments, the precision and the pointer that "%.*s" expects. The field must be
// an array member: with a plain pointer sizeof would give the pointer's size and not the text's
// capacity.
#define MVS_TEXT(field) text_length(field, sizeof(field)), reinterpret_cast<const char*>(field)

// Uses g_print directly, so the list appears at any print_level. The callers print it when the
// user has to choose a camera id, and it would be of no use if hidden.
void print_device_list(MV_CC_DEVICE_INFO_LIST list) {
  g_print("\nDetected devices list\n");
  g_print("=======================\n");
  // Limits the loop to the pointer array's own size, whatever count the record carries.
  const unsigned int count = std::min<unsigned int>(list.nDeviceNum, MV_MAX_DEVICE_NUM);
  for (unsigned int id = 0; id < count; ++id) {
    const MV_CC_DEVICE_INFO* device = list.pDeviceInfo[id];
    // Skipped without renumbering: the id printed is the index in the list, and that is the number
    // mvs_device_enumerate accepts as camera_id.
    if (device == nullptr) continue;
    // SpecialInfo is a union, and the transport type tells which member holds data. The
    // enumeration asks for USB and GigE devices only, so the other branch reads the GigE member.
    if (device->nTLayerType == MV_USB_DEVICE) {
      const MV_USB3_DEVICE_INFO& usb = device->SpecialInfo.stUsb3VInfo;
      g_print("Device type: USB3\n");
      g_print("camera id: %d\n", static_cast<int>(id));
      g_print("vendor name: %.*s\n", MVS_TEXT(usb.chVendorName));
      g_print("model name: %.*s\n", MVS_TEXT(usb.chModelName));
      g_print("serial number: %.*s\n", MVS_TEXT(usb.chSerialNumber));
      g_print("product id: 0x%X, vendor id: 0x%X\n\n", usb.idProduct, usb.idVendor);
    } else {
      const MV_GIGE_DEVICE_INFO& gige = device->SpecialInfo.stGigEInfo;
      g_print("Device type: GIGE\n");
      g_print("camera id: %d\n", static_cast<int>(id));
      g_print("vendor name: %.*s\n", MVS_TEXT(gige.chManufacturerName));
      g_print("model name: %.*s\n", MVS_TEXT(gige.chModelName));
      g_print("device version: %.*s\n", MVS_TEXT(gige.chDeviceVersion));
      g_print("serial no: %.*s\n\n", MVS_TEXT(gige.chSerialNumber));
    }
  }
}

// The model and serial number a device record names.
KsCameraInfo info_of(const MV_CC_DEVICE_INFO& device) {
  KsCameraInfo out = {};
  if (device.nTLayerType == MV_USB_DEVICE) {
    g_snprintf(out.model, sizeof out.model, "%.*s",
               MVS_TEXT(device.SpecialInfo.stUsb3VInfo.chModelName));
    g_snprintf(out.serial, sizeof out.serial, "%.*s",
               MVS_TEXT(device.SpecialInfo.stUsb3VInfo.chSerialNumber));
  } else {
    g_snprintf(out.model, sizeof out.model, "%.*s",
               MVS_TEXT(device.SpecialInfo.stGigEInfo.chModelName));
    g_snprintf(out.serial, sizeof out.serial, "%.*s",
               MVS_TEXT(device.SpecialInfo.stGigEInfo.chSerialNumber));
  }
  return out;
}

// --- Device lifecycle --------------------------------------------------------

void mvs_init() { mvs_camera.handle = nullptr; }

// Destroys `handle`, or keeps it for a later try.
bool destroy_handle(void* handle) {
  // After a true result the handle must not be used again. After a false one refused_handles keeps
  // it, and mvs_device_enumerate tries once more.
  if (MV_CC_DestroyHandle(handle) == MV_OK) return true;
  refused_handles.push_back(handle);
  return false;
}

bool mvs_device_enumerate(camera_dev*, int32_t camera_id) {
  // Destroyed now, or no longer known to the SDK: either way gone.
  refused_handles.erase(std::remove_if(refused_handles.begin(), refused_handles.end(),
                                       [](void* h) {
                                         const int status = MV_CC_DestroyHandle(h);
                                         return status == MV_OK ||
                                                status == static_cast<int>(MV_E_HANDLE);
                                       }),
                        refused_handles.end());
  MV_CC_DEVICE_INFO_LIST list;
  std::memset(&list, 0, sizeof list);
  if (MV_CC_EnumDevices(kTransportMask, &list) != MV_OK) {
    say(1, "[hikvision] Failed to enumerate devices\n");
    return false;
  }
  const unsigned int count = std::min<unsigned int>(list.nDeviceNum, MV_MAX_DEVICE_NUM);
  ksl_report_camera_count(static_cast<int>(count));
  if (count == 0) {
    say(1, "[hikvision] no camera on given interface type\n");
    return false;
  }
  int64_t index = camera_id;
  if (camera_id < 0) {
    if (count > 1) {
      g_print("multiple cameras found. please specify camera id\n");
      print_device_list(list);
      return false;
    }
    index = 0;
  }
  if (index >= count) {
    g_print("invalid camera id passed\n");
    print_device_list(list);
    return false;
  }
  if (list.pDeviceInfo[index] == nullptr) {
    say(1, "[hikvision] Failed to enumerate devices\n");
    return false;
  }
  mvs_data.camera_index = static_cast<int32_t>(index);
  std::memcpy(&mvs_data.device_info, list.pDeviceInfo[index], sizeof mvs_data.device_info);
  const KsCameraInfo chosen = info_of(mvs_data.device_info);
  ksl_report_chosen_camera(chosen.model, chosen.serial);
  say(4, "[hikvision] camera enumeration completed\n\n");
  return true;
}

// Opens the device recorded by mvs_device_enumerate, which must have succeeded before. The handle
// stays local until the open succeeds, so a failed attempt leaves dev->handle unchanged.
bool mvs_connect_device(camera_dev* dev) {
  void* handle = nullptr;
  if (MV_CC_CreateHandle(&handle, &mvs_data.device_info) != MV_OK) {
    say(1, "[hikvision] camera create handle failed. \n");
    return false;
  }
  // Exclusive access: the open fails while another program holds the camera in a way that rules
  // this out.
  if (MV_CC_OpenDevice(handle, MV_ACCESS_Exclusive, 0) != MV_OK) {
    say(1, "[hikvision] Camera open call failed \n");
    // Nobody else knows this handle: leaving it would leak it.
    destroy_handle(handle);
    return false;
  }
  dev->handle = handle;
  return true;
}

bool read_int(void* handle, const char* feature, MVCC_INTVALUE_EX* record);

bool mvs_start_acquisition(camera_dev* dev) {
  MVCC_INTVALUE payload;
  std::memset(&payload, 0, sizeof payload);
  if (MV_CC_GetIntValue(dev->handle, "PayloadSize", &payload) != MV_OK) {
    say(1, "[hikvision] FAILED! getting payload size. \n");
    return false;
  }
  mvs_data.payload_size = payload;
  // The frame records count the device clock's ticks, whose rate the camera
  // tells; without it the ticks are not turned into time.
  MVCC_INTVALUE_EX ticks;
  mvs_data.tick_frequency = 0;
  if (read_int(dev->handle, "GevTimestampTickFrequency", &ticks) && ticks.nCurValue > 0) {
    mvs_data.tick_frequency = ticks.nCurValue;
  }
  if (MV_CC_StartGrabbing(dev->handle) != MV_OK) {
    say(1, "[hikvision] FAILED! to start image grab.\n");
    return false;
  }
  say(4, "[hikvision] Image grab started\n");
  return true;
}

// Device clock ticks as nanoseconds; false when the rate is unknown or the
// time does not fit.
bool ticks_to_ns(uint64_t ticks, int64_t frequency, uint64_t* nanoseconds) {
  constexpr uint64_t kNsPerSecond = 1000000000u;
  // Up to 10 GHz the remainder's product stays within 64 bits.
  if (frequency <= 0 || static_cast<uint64_t>(frequency) > 10 * kNsPerSecond) return false;
  const uint64_t rate = static_cast<uint64_t>(frequency);
  const uint64_t seconds = ticks / rate;
  if (seconds > std::numeric_limits<uint64_t>::max() / kNsPerSecond - 1) return false;
  *nanoseconds = seconds * kNsPerSecond + (ticks % rate) * kNsPerSecond / rate;
  return true;
}

// Room for one frame as the SDK writes it: the payload and some slack; 0
// when the payload is unknown or its capacity does not fit in 32 bits.
unsigned int frame_capacity() {
  const unsigned int payload = mvs_data.payload_size.nCurValue;
  // The capacity is passed as 32 bits; no real frame comes near that.
  if (payload == 0 || payload > std::numeric_limits<unsigned int>::max() - kFrameSlack) return 0;
  return payload + kFrameSlack;
}

// The next frame, written by the SDK into `block`.
bool grab_into(camera_dev* dev, unsigned char* block, unsigned int capacity, uint32_t* size) {
  MV_FRAME_OUT_INFO_EX info;
  std::memset(&info, 0, sizeof info);
  if (MV_CC_GetOneFrameTimeout(dev->handle, block, capacity, &info, kFrameTimeoutMs) != MV_OK) {
    say(1, "[hikvision] FAILED! to get camera frame.\n");
    return false;
  }
  if (size != nullptr) *size = std::min(info.nFrameLen, capacity);
  const uint64_t ticks = (static_cast<uint64_t>(info.nDevTimeStampHigh) << 32) |
                         static_cast<uint64_t>(info.nDevTimeStampLow);
  uint64_t nanoseconds = 0;
  const bool timed = ticks_to_ns(ticks, mvs_data.tick_frequency, &nanoseconds);
  ksl_report_frame(true, info.nFrameNum, timed, nanoseconds);
  return true;
}

// A heap block of its own per frame; the caller frees it with free().
const void* mvs_get_one_frame(camera_dev* dev, uint32_t* size) {
  const unsigned int capacity = frame_capacity();
  auto* block = capacity > 0 ? static_cast<unsigned char*>(std::malloc(capacity)) : nullptr;
  if (block == nullptr) {
    say(1, "[hikvision] FAILED! to get camera frame.\n");
    return nullptr;
  }
  if (!grab_into(dev, block, capacity, size)) {
    std::free(block);
    return nullptr;
  }
  return block;
}

// Sends the trigger command only; the image is then fetched with mvs_get_one_frame. The matching
// setup is mvs_set_camera_mode with continuous false and the source "Software".
bool mvs_soft_trigger(camera_dev* dev) {
  if (MV_CC_SetCommandValue(dev->handle, "TriggerSoftware") != MV_OK) {
    say(1, "[hikvision] FAILED! setting trigger mode\n");
    return false;
  }
  return true;
}

// Stops the stream but keeps the device open. Closing it and destroying the handle is left to
// mvs_disconnect_device.
bool mvs_stop_acquisition(camera_dev* dev) {
  if (MV_CC_StopGrabbing(dev->handle) != MV_OK) {
    say(1, "[hikvision] FAILED! to stop image grab.\n");
    return false;
  }
  return true;
}

// True only if both closing and destroying worked. dev->handle is not reset here, so it must not
// be used after this call until a new connect has replaced it.
bool mvs_disconnect_device(camera_dev* dev) {
  bool closed = true;
  if (MV_CC_CloseDevice(dev->handle) != MV_OK) {
    say(1, "[hikvision] camera close call failed. \n");
    closed = false;
  }
  // Destroyed even when closing failed (destroying closes too): the next
  // start clears the handle, and a handle left behind would keep the camera
  // open for good.
  if (!destroy_handle(dev->handle)) {
    // The handle is not lost at this point: destroy_handle has put it in refused_handles for the
    // next enumeration.
    say(1, "[hikvision] camera destroy handle failed. \n");
    return false;
  }
  return closed;
}

// --- Typed feature access ----------------------------------------------------

// The SDK takes integers as 32 bits; a value that does not fit would arrive
// as another number.
bool fits_32_bits(int64_t value) {
  // The range joins the signed and the unsigned one, from -2147483648 to 4294967295. So -1 is
  // accepted and 4294967296 is refused.
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
}

// The null test stands first in the condition, so the SDK is not called without a feature name.
// The other write and read helpers that test for null do the same.
bool write_bool(void* handle, const char* feature, bool value) {
  if (feature == nullptr || MV_CC_SetBoolValue(handle, feature, value) != MV_OK) {
    say(1, "[hikvision] failed, setting boolean value\n");
    return false;
  }
  return true;
}

bool write_int(void* handle, const char* feature, int64_t value) {
  // The range test has to come before the cast, which keeps just the low 32 bits: 4294967297 would
  // otherwise be written as 1. A negative value is passed as its 32-bit pattern.
  if (feature == nullptr || !fits_32_bits(value) ||
      MV_CC_SetIntValue(handle, feature, static_cast<unsigned int>(value)) != MV_OK) {
    say(1, "[hikvision] failed, setting int value. \n");
    return false;
  }
  return true;
}

bool write_float(void* handle, const char* feature, double value) {
  // Beyond float's range the conversion has no defined result.
  const bool representable =
      std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
  // A double within range is still rounded to the nearest float, so reading the feature back may
  // give a slightly different number.
  if (feature == nullptr || !representable ||
      MV_CC_SetFloatValue(handle, feature, static_cast<float>(value)) != MV_OK) {
    say(1, "[hikvision] failed, setting float value. \n");
    return false;
  }
  return true;
}

// Does not test the feature for null. Its callers pass literals, or a name that find_group has
// already matched.
bool write_enum(void* handle, const char* feature, unsigned int value) {
  if (MV_CC_SetEnumValue(handle, feature, value) != MV_OK) {
    say(1, "[hikvision] Failed! setting enum value\n");
    return false;
  }
  return true;
}

// Fills the record with the current value, minimum and maximum, from which the setters take their
// limits. It is cleared first so that it holds zeros, not leftovers, if the read fails.
bool read_int(void* handle, const char* feature, MVCC_INTVALUE_EX* record) {
  std::memset(record, 0, sizeof *record);
  return feature != nullptr && MV_CC_GetIntValueEx(handle, feature, record) == MV_OK;
}

bool read_float(void* handle, const char* feature, MVCC_FLOATVALUE* record) {
  std::memset(record, 0, sizeof *record);
  return feature != nullptr && MV_CC_GetFloatValue(handle, feature, record) == MV_OK;
}

// Table lookup, then the SDK; a name the table does not hold never reaches it.
bool set_enum_by_name(void* handle, const char* feature, const char* entry) {
  int64_t value = 0;
  // Unknown features, unknown entries and null names all end here without a message. The callers
  // that want one print the supported values themselves.
  if (!find_entry(find_group(feature), entry, &value)) return false;
  // Rejects values whose low 32 bits would be negative as a signed number, such as 0x80000000. The
  // largest table value, 0x02180014, is well below that.
  if (static_cast<int32_t>(value) < 0) return false;
  return write_enum(handle, feature, static_cast<unsigned int>(value));
}

// Lists the camera's supported values of `feature` that the table can name.
void mvs_print_supported_enums(void* handle, const char* feature) {
  MVCC_ENUMVALUE record;
  std::memset(&record, 0, sizeof record);
  // The camera is asked first: if it does not offer the feature, nothing is printed, not even the
  // heading.
  if (feature == nullptr || MV_CC_GetEnumValue(handle, feature, &record) != MV_OK) return;
  const int group = find_group(feature);
  if (group < 0) {
    say(1, "[hikvision] no supported enum list\n");
    return;
  }
  g_print("\nSupported %s values\n", feature);
  g_print("-----------------------------------------------------\n");
  // Keeps the loop within the fixed array of supported values, whatever count the camera's record
  // states.
  const unsigned int count = std::min<unsigned int>(record.nSupportedNum, MV_MAX_XML_SYMBOLIC_NUM);
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = find_name(group, record.nSupportValue[i]);
    if (name != nullptr) g_print("* %s\n", name);
  }
  g_print("\n");
}

bool mvs_set_boolean_feature_value(camera_dev* dev, const char* feature, bool value) {
  return write_bool(dev->handle, feature, value);
}

bool mvs_get_boolean_feature_value(camera_dev* dev, const char* feature, bool* value) {
  // The SDK writes into a local, so the caller's *value changes only after a successful read.
  bool flag = false;
  if (feature == nullptr || value == nullptr ||
      MV_CC_GetBoolValue(dev->handle, feature, &flag) != MV_OK) {
    say(1, "[hikvision] failed, getting boolean value\n");
    return false;
  }
  *value = flag;
  return true;
}

bool mvs_set_integer_feature_value(camera_dev* dev, const char* feature, int64_t value) {
  return write_int(dev->handle, feature, value);
}

bool mvs_get_integer_feature_value(camera_dev* dev, const char* feature, int64_t* value) {
  MVCC_INTVALUE_EX record;
  // Fails without a message, and *value keeps its old content. The float getter behaves the same
  // way.
  if (value == nullptr || !read_int(dev->handle, feature, &record)) return false;
  *value = record.nCurValue;
  return true;
}

bool mvs_set_float_feature_value(camera_dev* dev, const char* feature, double value) {
  return write_float(dev->handle, feature, value);
}

bool mvs_get_float_feature_value(camera_dev* dev, const char* feature, double* value) {
  MVCC_FLOATVALUE record;
  if (value == nullptr || !read_float(dev->handle, feature, &record)) return false;
  *value = record.fCurValue;
  return true;
}

bool mvs_set_enum_feature_value(camera_dev* dev, const char* feature, const char* entry) {
  return set_enum_by_name(dev->handle, feature, entry);
}

const char* mvs_get_feature_name(propid id) { return ksl_feature_name(id); }

// --- Camera settings ---------------------------------------------------------

// NaN compares false with every bound and would slip through the clamping.
bool is_number(const char* what, double value) {
  // Called before anything is written, so a NaN leaves the camera's settings untouched. Infinities
  // pass and are then clamped to the nearer limit.
  if (!std::isnan(value)) return true;
  say(1, "[hikvision] %s value is not a number\n", what);
  return false;
}

// Holds what differs between gain, exposure and gamma, so that set_clamped_float can serve all
// three. The texts are used as printf formats: the first must take two doubles, the second one.
struct FloatSetting {
  const char* feature;
  const char* range_message;  // with the minimum and the maximum
  const char* value_message;  // with the value written
};

// Reads the range, clamps `value` into it and writes it as a 32-bit float.
bool set_clamped_float(void* handle, const FloatSetting& setting, double value) {
  MVCC_FLOATVALUE record;
  // The limits are read on each call, so the value is held against those in force at that moment
  // and not against remembered ones.
  if (!read_float(handle, setting.feature, &record)) return false;
  const double minimum = record.fMin;
  const double maximum = record.fMax;
  // With a range of 0 to 20, a gain of 25 becomes 20 and -3 becomes 0. Both are written and count
  // as success, so a true result does not mean the requested number was used.
  if (value < minimum || value > maximum) {
    value = value < minimum ? minimum : maximum;
    say(3, setting.range_message, minimum, maximum);
    say(4, setting.value_message, value);
  }
  return write_float(handle, setting.feature, value);
}

bool mvs_set_camera_gain(camera_dev* dev, double gain) {
  if (!is_number("gain", gain)) return false;
  static const FloatSetting setting = {"Gain",
                                       "[hikvision] \ngain value beyond range, min: %f, max: %f\n",
                                       "[hikvision] setting gain to %f\n"};
  return set_clamped_float(dev->handle, setting, gain);
}

bool mvs_set_camera_exposure(camera_dev* dev, double exposure) {
  if (!is_number("exposure", exposure)) return false;
  // Exposure mode is set before the time's range is read. If the camera refuses it, the exposure
  // time is left alone.
  if (!set_enum_by_name(dev->handle, "ExposureMode", "Timed")) return false;
  static const FloatSetting setting = {
      "ExposureTime", "[hikvision] \nexposure value beyond range, min: %f, max: %f\n",
      "[hikvision] setting exposure to %f\n"};
  return set_clamped_float(dev->handle, setting, exposure);
}

bool mvs_set_camera_gamma(camera_dev* dev, double gamma) {
  if (!is_number("gamma", gamma)) return false;
  // Correction is switched on and the selector set before the value is written. Nothing is undone
  // on failure: if the selector is refused, gamma stays enabled.
  if (!write_bool(dev->handle, "GammaEnable", true)) return false;
  if (!write_enum(dev->handle, "GammaSelector", 1)) return false;  // User
  static const FloatSetting setting = {"Gamma",
                                       "[hikvision] \ngamma value beyond range, min: %f, max: %f\n",
                                       "[hikvision] setting gamma to %f\n"};
  return set_clamped_float(dev->handle, setting, gamma);
}

bool mvs_set_camera_black_level(camera_dev* dev, double level) {
  if (!is_number("blacklevel", level)) return false;
  // Enabled before the range is read and the level written; if that fails, the level itself is not
  // touched.
  if (!write_bool(dev->handle, "BlackLevelEnable", true)) {
    say(1, "[hikvision] failed to enable black level\n");
    return false;
  }
  MVCC_INTVALUE_EX record;
  if (!read_int(dev->handle, "BlackLevel", &record)) {
    say(1, "[hikvision] failed to get min/max blacklevel\n");
    return false;
  }
  // Truncated toward zero first; clamped as a double, so that no value is
  // converted outside the integer's range.
  double value = std::trunc(level);
  // A level of 10.7 has become 10 by now. One of 1e30 is brought down to the maximum here, so the
  // cast to int64_t at the end receives a number it can hold.
  const double minimum = static_cast<double>(record.nMin);
  const double maximum = static_cast<double>(record.nMax);
  if (value < minimum || value > maximum) {
    value = value < minimum ? minimum : maximum;
    say(3, "[hikvision] blacklevel beyond range, min: %u, max: %u\n",
        static_cast<unsigned int>(record.nMin), static_cast<unsigned int>(record.nMax));
    say(4, "[hikvision] setting blacklevel to %u\n", static_cast<unsigned int>(value));
  }
  return write_int(dev->handle, "BlackLevel", static_cast<int64_t>(value));
}

// Shared by both axes: feature is the name the SDK knows, name is the one used in messages.
bool set_offset(void* handle, const char* feature, const char* name, int64_t offset) {
  MVCC_INTVALUE_EX record;
  if (!read_int(handle, feature, &record)) {
    say(1, "[hikvision] failed getting %s min/max\n", name);
    return false;
  }
  if (offset < record.nMin || offset > record.nMax) {
    offset = offset < record.nMin ? record.nMin : record.nMax;
    say(3, "[hikvision] provided %s not within range\n", name);
    say(3, "[hikvision] \tmin %s - %u, max %s - %u\n", name, static_cast<unsigned int>(record.nMin),
        name, static_cast<unsigned int>(record.nMax));
  }
  // Cuts the offset down to a multiple of 16, after clamping. With a maximum of 1000, a request
  // for 5000 becomes 1000 and then 1000 - 8 = 992; a request for 100 becomes 96.
  offset -= offset % 16;
  if (!write_int(handle, feature, offset)) return false;
  say(4, "[hikvision] setting camera %s to %u\n", name, static_cast<unsigned int>(offset));
  return true;
}

bool mvs_set_camera_offsetx(camera_dev* dev, int64_t offset) {
  return set_offset(dev->handle, "OffsetX", "offsetx", offset);
}

bool mvs_set_camera_offsety(camera_dev* dev, int64_t offset) {
  return set_offset(dev->handle, "OffsetY", "offsety", offset);
}

// Sizes above the maximum are refused, not clamped; 0 keeps the camera's.
bool set_size(void* handle, const char* operation, const char* feature, const char* maximum_feature,
              const char* invalid_message, int64_t size) {
  MVCC_INTVALUE_EX maximum;
  // Read before the test for 0, so even a call that keeps the current size fails if the maximum
  // can't be read.
  if (!read_int(handle, maximum_feature, &maximum)) return false;
  if (size == 0) return true;
  // The limit is the current value of a feature of its own, such as "WidthMax", and not the nMax
  // of the record read for it.
  if (size > maximum.nCurValue) {
    say(1, invalid_message, operation, static_cast<int>(maximum.nCurValue));
    return false;
  }
  return write_int(handle, feature, size);
}

bool mvs_set_camera_width(camera_dev* dev, int64_t width) {
  return set_size(dev->handle, "mvs_set_camera_width", "Width", "WidthMax",
                  "[hikvision] %s: invalid width, maxwidth is %d\n", width);
}

bool mvs_set_camera_height(camera_dev* dev, int64_t height) {
  return set_size(dev->handle, "mvs_set_camera_height", "Height", "HeightMax",
                  "[hikvision] %s: invalid height, maxheight is %d\n", height);
}

// Independent of mvs_set_camera_frame_rate, which writes the rate but does not touch this switch.
bool mvs_set_camera_frame_rate_enable(camera_dev* dev, bool enable) {
  if (!write_bool(dev->handle, "AcquisitionFrameRateEnable", enable)) {
    say(1, "[hikvision] failed to set frame rate enable\n");
    return false;
  }
  return true;
}

bool mvs_set_camera_frame_rate(camera_dev* dev, double rate) {
  if (!is_number("fps", rate)) return false;
  MVCC_FLOATVALUE record;
  if (!read_float(dev->handle, "AcquisitionFrameRate", &record)) return false;
  constexpr double floor_rate = 1.0;  // the floor, whatever the camera's minimum
  // With a maximum of 30, a rate of 45 becomes 30 and one of 0.5 or 0 becomes 1. A rate equal to
  // either limit keeps its value but still prints the range note.
  if (rate >= record.fMax || rate <= floor_rate) {
    rate = rate >= record.fMax ? record.fMax : floor_rate;
    say(3, "[hikvision] fps range, min - %f, max - %f\n", static_cast<double>(record.fMin),
        static_cast<double>(record.fMax));
  }
  return write_float(dev->handle, "AcquisitionFrameRate", rate);
}

// Reads another feature than the one mvs_set_camera_frame_rate writes, so the result may differ
// from the rate that was set. A failed read gives -1.0, which no real rate can be.
double mvs_get_camera_frame_rate(camera_dev* dev) {
  MVCC_FLOATVALUE record;
  if (!read_float(dev->handle, "ResultingFrameRate", &record)) {
    say(1, "[hikvision] failed to get frame rate\n");
    return -1.0;
  }
  return record.fCurValue;
}

bool mvs_set_camera_auto_gain(camera_dev* dev, const char* mode) {
  // A null or unknown mode fails in the table lookup and a known one can still be refused by the
  // camera. Both cases lead to the list of supported names.
  if (set_enum_by_name(dev->handle, "GainAuto", mode)) return true;
  mvs_print_supported_enums(dev->handle, "GainAuto");
  return false;
}

bool mvs_set_camera_auto_exposure(camera_dev* dev, const char* mode) {
  if (set_enum_by_name(dev->handle, "ExposureAuto", mode)) return true;
  mvs_print_supported_enums(dev->handle, "ExposureAuto");
  return false;
}

// The factor itself is the enumeration value.
bool set_binning(void* handle, const char* feature, int32_t factor) {
  // The selector is written first and, if it fails, the factor is not sent. Writing the number
  // directly allows a factor of 2, although the table names only 1.
  return write_enum(handle, "BinningSelector", 0) &&
         write_enum(handle, feature, static_cast<unsigned int>(factor));
}

bool mvs_set_camera_binningh(camera_dev* dev, int32_t factor) {
  return set_binning(dev->handle, "BinningHorizontal", factor);
}

bool mvs_set_camera_binningv(camera_dev* dev, int32_t factor) {
  return set_binning(dev->handle, "BinningVertical", factor);
}

// The result is a literal that the caller must not free. nullptr means the read failed; a format
// the table can't name is reported as "YUV422_8_UYVY".
const char* mvs_get_pixel_format(camera_dev* dev) {
  MVCC_ENUMVALUE record;
  std::memset(&record, 0, sizeof record);
  if (MV_CC_GetEnumValue(dev->handle, "PixelFormat", &record) != MV_OK) return nullptr;
  const char* name = find_name(find_group("PixelFormat"), record.nCurValue);
  return name != nullptr ? name : "YUV422_8_UYVY";
}

bool mvs_set_pixel_format(camera_dev* dev, const char* name) {
  int64_t value = 0;
  // A name the table does not hold goes to the camera as -1, which it refuses.
  if (!find_entry(find_group("PixelFormat"), name, &value)) value = -1;
  // The cast turns -1 into 0xFFFFFFFF. Calling the SDK here and not through set_enum_by_name gives
  // unknown names the same messages and the same list of formats as refused ones.
  if (MV_CC_SetEnumValue(dev->handle, "PixelFormat", static_cast<unsigned int>(value)) == MV_OK) {
    return true;
  }
  say(1, "[hikvision] Failed! setting enum value\n");
  say(1, "[hikvision] FAILED! to set pixel format\n");
  mvs_print_supported_enums(dev->handle, "PixelFormat");
  return false;
}

// Trigger mode goes on before the selector and the source are set.
bool mvs_set_camera_mode(camera_dev* dev, bool continuous, const char* trigger_source,
                         const char* trigger_selector) {
  void* handle = dev->handle;
  // In continuous mode the source and the selector are ignored, so they may be null.
  if (continuous) {
    if (!set_enum_by_name(handle, "TriggerMode", "Off")) {
      say(1, "[hikvision] FAILED! setting trigger mode to off\n");
      return false;
    }
    // Written as a number because "AcquisitionMode" has no group in mvs_enum_list, and
    // set_enum_by_name would refuse it.
    if (!write_enum(handle, "AcquisitionMode", 2)) {  // Continuous
      say(1, "[hikvision] FAILED! setting acquisition mode\n");
      return false;
    }
    return true;
  }
  // This branch leaves the acquisition mode as it is. A failure further down also leaves trigger
  // mode on, so the caller should not expect the earlier mode to be back.
  if (!set_enum_by_name(handle, "TriggerMode", "On")) return false;
  if (!set_enum_by_name(handle, "TriggerSelector", trigger_selector)) {
    mvs_print_supported_enums(handle, "TriggerSelector");
    return false;
  }
  // The table has "Software" as its one source, so any other name fails here and the supported
  // values are printed.
  if (!set_enum_by_name(handle, "TriggerSource", trigger_source)) {
    mvs_print_supported_enums(handle, "TriggerSource");
    return false;
  }
  return true;
}

}  // namespace

// Returns the same table on each call, whatever the argument, and leaves its handle alone. The
// caller's order is init, device_enumerate, connect_device, then start_acquisition. init merely
// sets the handle to null without closing anything, so it must not run while a camera is
// connected.
camera_dev* get_dev(unsigned char) {
  camera_dev& dev = mvs_camera;
  dev.init = mvs_init;
  dev.device_enumerate = mvs_device_enumerate;
  dev.connect_device = mvs_connect_device;
  dev.disconnect_device = mvs_disconnect_device;
  dev.start_acquisition = mvs_start_acquisition;
  dev.stop_acquisition = mvs_stop_acquisition;
  dev.get_one_frame = mvs_get_one_frame;
  dev.get_feature_name = mvs_get_feature_name;
  dev.release_capture_buffer = nullptr;  // frames are heap blocks the caller frees
  dev.set_camera_offsetx = mvs_set_camera_offsetx;
  dev.set_camera_offsety = mvs_set_camera_offsety;
  dev.set_pixel_format = mvs_set_pixel_format;
  dev.get_pixel_format = mvs_get_pixel_format;
  dev.set_camera_width = mvs_set_camera_width;
  dev.set_camera_height = mvs_set_camera_height;
  dev.set_frame_rate = mvs_set_camera_frame_rate;
  dev.set_frame_rate_enable = mvs_set_camera_frame_rate_enable;
  dev.get_camera_frame_rate = mvs_get_camera_frame_rate;
  dev.set_camera_black_level = mvs_set_camera_black_level;
  dev.set_camera_auto_gain = mvs_set_camera_auto_gain;
  dev.set_camera_gain = mvs_set_camera_gain;
  dev.set_camera_gamma = mvs_set_camera_gamma;
  dev.set_camera_binningh = mvs_set_camera_binningh;
  dev.set_camera_binningv = mvs_set_camera_binningv;
  dev.set_camera_mode = mvs_set_camera_mode;
  dev.set_camera_auto_exposure = mvs_set_camera_auto_exposure;
  dev.set_camera_exposure = mvs_set_camera_exposure;
  dev.soft_trigger = mvs_soft_trigger;
  dev.set_boolean_feature_value = mvs_set_boolean_feature_value;
  dev.get_boolean_feature_value = mvs_get_boolean_feature_value;
  dev.set_integer_feature_value = mvs_set_integer_feature_value;
  dev.get_integer_feature_value = mvs_get_integer_feature_value;
  dev.set_float_feature_value = mvs_set_float_feature_value;
  dev.get_float_feature_value = mvs_get_float_feature_value;
  // These entries have no function in this backend. A caller has to test them for null before
  // calling.
  dev.set_string_feature_value = nullptr;
  dev.get_string_feature_value = nullptr;
  dev.set_enum_feature_value = mvs_set_enum_feature_value;
  dev.get_enum_feature_value = nullptr;
  // A pointer to the variable that say reads, so a level written through it takes effect with the
  // next message.
  dev.print_level = &print_level;
  return &dev;
}

// --- Listing for the device provider ---
// The cameras MVS enumerates, from the device records alone: no handle is
// created, so an open camera and mvs_camera stay as they are.
int ksl_list_cameras(camera_dev*, KsCameraInfo* cameras, int capacity) {
  MV_CC_DEVICE_INFO_LIST list;
  std::memset(&list, 0, sizeof list);
  if (MV_CC_EnumDevices(kTransportMask, &list) != MV_OK) return -1;
  const unsigned int count = std::min<unsigned int>(list.nDeviceNum, MV_MAX_DEVICE_NUM);
  for (unsigned int i = 0; i < count && i < static_cast<unsigned int>(capacity); ++i) {
    const MV_CC_DEVICE_INFO* device = list.pDeviceInfo[i];
    if (device != nullptr) cameras[i] = info_of(*device);
  }
  return static_cast<int>(count);
}

// --- Enumeration entries, for the element's report of a refused setting ---
// Only the values mvs_enum_list names are offered, as on the console, since
// only those can be asked for; a current value it cannot name is shown as
// the number the camera gave.
int ksl_enum_entries(camera_dev* dev, const char* feature, KsEntryName* entries, int capacity,
                     KsEntryName* current) {
  if (dev == nullptr || dev->handle == nullptr || feature == nullptr) return -1;
  MVCC_ENUMVALUE record;
  std::memset(&record, 0, sizeof record);
  if (MV_CC_GetEnumValue(dev->handle, feature, &record) != MV_OK) return -1;
  const int group = find_group(feature);
  if (current != nullptr) {
    const char* name = find_name(group, record.nCurValue);
    if (name != nullptr) {
      g_strlcpy(current->text, name, sizeof current->text);
    } else {
      g_snprintf(current->text, sizeof current->text, "0x%X", record.nCurValue);
    }
  }
  const unsigned int supported =
      std::min<unsigned int>(record.nSupportedNum, MV_MAX_XML_SYMBOLIC_NUM);
  int count = 0;
  for (unsigned int i = 0; i < supported && count < capacity; ++i) {
    const char* name = find_name(group, record.nSupportValue[i]);
    if (name != nullptr) g_strlcpy(entries[count++].text, name, sizeof entries[0].text);
  }
  return count;
}

// --- Frames straight into the caller's memory -----------------------------
// The SDK copies each frame out of its own buffers anyway: written into the
// element's buffer, the frame is copied once instead of twice.
uint32_t ksl_frame_capacity(camera_dev* dev) {
  return dev != nullptr && dev->handle != nullptr ? frame_capacity() : 0;
}

bool ksl_get_one_frame_into(camera_dev* dev, void* destination, uint32_t capacity, uint32_t* size) {
  if (dev == nullptr || dev->handle == nullptr || destination == nullptr || capacity == 0) {
    return false;
  }
  return grab_into(dev, static_cast<unsigned char*>(destination), capacity, size);
}
