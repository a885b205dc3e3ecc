// The camera stand-ins' value calls as a backend (or a careless caller)
// makes them: feature and node names known or not, values of any kind, NULL
// or exactly sized out-pointers, handles stale or never given out, in any
// order, with acquisition and frames in between. No call may crash or write
// past what it was given, and out arguments stay untouched unless the call
// succeeds (texts may be cut to fit, which the SDK reports).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MvCameraControl.h"
#include "SpinnakerC.h"
#include "camsim.h"
#include "fuzz_support.h"

using ksfuzz::expect;

namespace {

// A heap block holding one T, filled with a pattern that no call writes.
template <typename T>
class Out {
 public:
  // With null set no block is made and get() yields NULL; otherwise the block is exactly sizeof(T)
  // bytes, so under AddressSanitizer a write past the T is a write past a heap block.
  explicit Out(bool null) : block_(null ? nullptr : new unsigned char[sizeof(T)]) {
    if (block_) std::memset(block_.get(), 0xA5, sizeof(T));
  }
  T* get() { return reinterpret_cast<T*>(block_.get()); }
  // Compares every byte, padding included. A null block counts as untouched, since there was
  // nothing to write to.
  bool untouched() const {
    for (size_t i = 0; block_ && i < sizeof(T); ++i) {
      if (block_[i] != 0xA5) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<unsigned char[]> block_;
};

// Names the cameras have, and names they do not.
const char* const features[] = {
    "Width",
    "Height",
    "WidthMax",
    "HeightMax",
    "OffsetX",
    "OffsetY",
    "PixelFormat",
    "Gain",
    "GainAuto",
    "ExposureTime",
    "ExposureAuto",
    "ExposureMode",
    "Gamma",
    "GammaEnable",
    "GammaSelector",
    "BlackLevel",
    "BlackLevelEnable",
    "BinningSelector",
    "BinningHorizontal",
    "BinningVertical",
    "AcquisitionMode",
    "AcquisitionFrameRate",
    "AcquisitionFrameRateEnable",
    "AcquisitionFrameRateEnabled",
    "AcquisitionFrameRateAuto",
    "ResultingFrameRate",
    "AcquisitionResultingFrameRate",
    "PayloadSize",
    "TriggerMode",
    "TriggerSelector",
    "TriggerSource",
    "TriggerSoftware",
    "AcquisitionStart",
    "AcquisitionStop",
    "ReverseX",
    "ReverseY",
    "DeviceInformation",
    "DeviceSerialNumber",
    "DeviceModelName",
    "DeviceVendorName",
    "Root",
    "",
    "NoSuchFeature",
    "width",
};

// A feature name: a known one, any text, or NULL (kept alive in `keep`).
const char* feature(ksfuzz::Input& in, std::string& keep) {
  // Of 256 tags, 200 pick from the table's 44 names by remainder (tag 45 gives entry 1, "Height"),
  // 40 take text from the input and 16 give NULL.
  const uint8_t tag = in.byte();
  if (tag < 200) return features[tag % (sizeof features / sizeof features[0])];
  if (tag < 240) {
    // The returned pointer points into keep, so the caller must hold keep unchanged until the call
    // that takes the name is done.
    keep = in.text(24);
    return keep.c_str();
  }
  return nullptr;
}

// Small frames keep each run quick.
void small_camera(camsim_sdk sdk) {
  // Many inputs run in one process, so the reset comes first, and the size is set after it on
  // camera 0: 64 x 16, or 1024 pixels.
  camsim_reset(sdk);
  camsim_set_virtual_time(sdk, 1);
  camsim_set_int(sdk, 0, "Width", 64);
  camsim_set_int(sdk, 0, "Height", 16);
}

// --- MVS --------------------------------------------------------------------

template <typename Record, typename Call>
void mvs_read(ksfuzz::Input& in, Call call, void* handle, const char* name,
              bool (*sane)(const Record&)) {
  // One tag in sixteen passes a NULL record. The byte is taken before the call, whatever the
  // operation.
  Out<Record> out(in.byte() < 16);
  const int status = call(handle, name, out.get());
  if (status != MV_OK) {
    expect(out.untouched(), "mvs: a failed read leaves the record alone");
  } else {
    // A success with a NULL record is itself a failure; the null test comes first so that sane()
    // is not handed a null reference.
    expect(out.get() != nullptr && sane(*out.get()), "mvs: a read record is consistent");
  }
}

bool int_sane(const MVCC_INTVALUE_EX& r) { return r.nMin <= r.nMax && r.nInc >= 0; }
// Unlike the 64-bit record, this one has unsigned fields, so its increment cannot be negative and
// is not tested.
bool int32_sane(const MVCC_INTVALUE& r) { return r.nMin <= r.nMax; }
// Written as a negation so that a NaN limit passes: no comparison with NaN is true, and only
// limits truly out of order fail.
bool float_sane(const MVCC_FLOATVALUE& r) { return !(r.fMin > r.fMax); }
// The count says how many slots of the record's fixed array are in use; a larger one would send a
// reader past the array.
bool enum_sane(const MVCC_ENUMVALUE& r) { return r.nSupportedNum <= MV_MAX_XML_SYMBOLIC_NUM; }
// A read boolean is one whole byte of 0 or 1.
bool bool_sane(const bool& b) {
  // The byte is copied out because reading a bool that holds anything but 0 or 1 is undefined, and
  // the compiler may assume it does not happen.
  unsigned char byte = 0;
  std::memcpy(&byte, &b, 1);
  return byte <= 1;
}

// Sets up one live handle and one destroyed one, runs up to 48 operations chosen by the input,
// then destroys the live handle. Statuses of most operations are ignored: they may fail, and only
// what they leave in their out arguments is checked.
void fuzz_mvs(ksfuzz::Input& in) {
  small_camera(CAMSIM_MVS);
  if (in.flag()) camsim_add_camera(CAMSIM_MVS, CAMSIM_GIGE, nullptr);
  MV_CC_DEVICE_INFO_LIST list;
  expect(MV_CC_EnumDevices(MV_GIGE_DEVICE | MV_USB_DEVICE, &list) == MV_OK, "mvs: enumerates");
  void* handle = nullptr;
  expect(MV_CC_CreateHandle(&handle, list.pDeviceInfo[0]) == MV_OK, "mvs: a handle");
  // Created and destroyed at once, which leaves a value that used to be a handle.
  void* stale = nullptr;
  MV_CC_CreateHandle(&stale, list.pDeviceInfo[0]);
  MV_CC_DestroyHandle(stale);
  // One run in eight starts with the device unopened, so the calls below also meet a handle that
  // exists but is closed.
  if (in.byte() < 224) MV_CC_OpenDevice(handle, MV_ACCESS_Exclusive, 0);
  int never_given = 0;

  for (int op = 0; op < 48 && in.left() > 0; ++op) {
    std::string keep;
    const uint8_t code = in.byte();
    void* h = handle;
    // Codes 240 to 255 swap in a bad handle, while the low four bits still pick the operation: 241
    // makes case 1 with the destroyed handle, 242 makes case 2 with the address of a local
    // variable.
    if (code >= 240) h = (code & 1) != 0 ? stale : static_cast<void*>(&never_given);
    const char* name = feature(in, keep);
    switch (code % 16) {
      case 0:
        mvs_read<MVCC_INTVALUE>(in, MV_CC_GetIntValue, h, name, int32_sane);
        break;
      case 1:
        mvs_read<MVCC_INTVALUE_EX>(in, MV_CC_GetIntValueEx, h, name, int_sane);
        break;
      case 2:
        mvs_read<MVCC_FLOATVALUE>(in, MV_CC_GetFloatValue, h, name, float_sane);
        break;
      case 3:
        mvs_read<MVCC_ENUMVALUE>(in, MV_CC_GetEnumValue, h, name, enum_sane);
        break;
      case 4:
        MV_CC_SetIntValue(h, name, in.raw<uint32_t>());
        break;
      case 5:
        MV_CC_SetFloatValue(h, name, in.value());
        break;
      case 6:
        // Half the values are small, where enumeration values tend to lie; the rest are any 32
        // bits.
        MV_CC_SetEnumValue(h, name, in.byte() < 128 ? in.count(9) : in.raw<uint32_t>());
        break;
      case 7:
        // The first flag chooses between writing and reading; a write then takes a second flag as
        // its value.
        if (in.flag()) {
          MV_CC_SetBoolValue(h, name, in.flag());
        } else {
          mvs_read<bool>(in, MV_CC_GetBoolValue, h, name, bool_sane);
        }
        break;
      case 8:
        MV_CC_SetCommandValue(h, name);
        break;
      case 9:
        MV_CC_StartGrabbing(h);
        break;
      case 10:
        MV_CC_StopGrabbing(h);
        break;
      case 11: {
        // A frame into a block of exactly the capacity given.
        int64_t payload = 0;
        camsim_get_int(CAMSIM_MVS, 0, "PayloadSize", &payload, nullptr, nullptr, nullptr);
        const uint8_t fit = in.byte();
        // Four equal shares: exactly the payload, the payload or somewhat more, one byte less, and
        // any 16-bit size. For a payload of 1024 the third gives 1023; for 0 the max keeps it at
        // 0, where -1 cast to unsigned would ask for about 4 GB.
        const unsigned capacity = fit < 64    ? static_cast<unsigned>(payload)
                                  : fit < 128 ? static_cast<unsigned>(payload) + in.count(255)
                                  : fit < 192
                                      ? static_cast<unsigned>(std::max<int64_t>(payload - 1, 0))
                                      : in.raw<uint16_t>();
        std::unique_ptr<unsigned char[]> frame(new unsigned char[capacity > 0 ? capacity : 1]);
        Out<MV_FRAME_OUT_INFO_EX> info(in.byte() < 16);
        const int status = MV_CC_GetOneFrameTimeout(h, in.byte() < 16 ? nullptr : frame.get(),
                                                    capacity, info.get(), in.raw<uint16_t>());
        if (status == MV_OK) {
          expect(info.get()->nFrameLen <= capacity, "mvs: a frame fits its block");
        } else {
          // Only the record is held to this; the contents of the frame block are not looked at.
          expect(info.untouched(), "mvs: a failed grab leaves the record alone");
        }
        break;
      }
      case 12:
        // Later operations find the device closed until case 13 opens it again.
        MV_CC_CloseDevice(h);
        break;
      case 13:
        MV_CC_OpenDevice(h, in.count(8), 0);
        break;
      case 14:
        // One step can be as long as 4294967295 microseconds, about 71 minutes of virtual time.
        camsim_advance_time_us(CAMSIM_MVS, in.raw<uint32_t>());
        break;
      default:
        camsim_set_incomplete_frames(CAMSIM_MVS, 0, in.count(2));
        break;
    }
  }
  // Destroyed in whatever state the operations left it, perhaps still open or grabbing. The count
  // must then be 0, which covers the handle destroyed at the start too.
  MV_CC_DestroyHandle(handle);
  expect(camsim_live_handles(CAMSIM_MVS) == 0, "mvs: destroying the handle gives it back");
}

// --- Spinnaker -------------------------------------------------------------

// A text call into a block of exactly `*len` bytes.
template <typename Call>
void spin_text(ksfuzz::Input& in, Call call, spinNodeHandle node) {
  // One byte decides three things: capacity is tag % 40, tags from 200 up pass no buffer, and
  // multiples of 7 pass no length. Tag 47 gives 7 bytes with both pointers; tag 84 gives 4 bytes
  // and a NULL length.
  const uint8_t tag = in.byte();
  size_t capacity = tag % 40;
  std::unique_ptr<char[]> buffer(tag < 200 ? new char[capacity > 0 ? capacity : 1] : nullptr);
  size_t length = capacity;
  const spinError status = call(node, buffer.get(), tag % 7 == 0 ? nullptr : &length);
  // A text cut to fit is held to the same rule as a whole one. The length counts the terminating
  // zero, so that zero sits at length - 1. With capacity 0 there is no room even for it, and
  // nothing is checked.
  if (status == SPINNAKER_ERR_SUCCESS || status == SPINNAKER_ERR_BUFFER_TOO_SMALL) {
    if (buffer && capacity > 0) {
      expect(length <= capacity && length > 0 && buffer[length - 1] == '\0',
             "spinnaker: a text ends within its buffer");
    }
  }
}

// Also used for images: the SDK's handles are plain void pointers, so an image passes as the node
// parameter.
template <typename T, typename Call>
void spin_read(ksfuzz::Input& in, Call call, spinNodeHandle node) {
  Out<T> out(in.byte() < 16);
  if (call(node, out.get()) != SPINNAKER_ERR_SUCCESS) {
    expect(out.untouched(), "spinnaker: a failed read leaves its output alone");
  }
}

// What the operations share. The node is the one most calls act on, and it changes only when a
// lookup succeeds or pick_node sets a bad one; maps holds the camera's node map, then the
// transport layer's.
struct SpinSession {
  spinSystem system = nullptr;
  spinCameraList list = nullptr;
  spinCamera camera = nullptr;
  spinNodeMapHandle maps[2] = {nullptr, nullptr};
  spinNodeHandle node = nullptr;
  // Images grabbed and not yet released. Each successful grab adds one, and each must be released
  // once before the system is.
  std::vector<spinImage> images;
};

// A node handle from a lookup, an entry, a category's feature or nowhere.
void pick_node(ksfuzz::Input& in, SpinSession& s, uint8_t how) {
  std::string keep;
  spinNodeHandle found = nullptr;
  // A failed lookup keeps the current node, so successive picks can walk from a category to a
  // feature and on to one of its entries.
  switch (how % 5) {
    case 0:
    case 1: {
      const char* name = feature(in, keep);
      // The map follows from how % 2, apart from the case: 5 lands in case 0 yet uses maps[1], so
      // both cases reach both maps.
      if (spinNodeMapGetNode(s.maps[how % 2], name, &found) == SPINNAKER_ERR_SUCCESS)
        s.node = found;
      break;
    }
    case 2:
      if (spinEnumerationGetEntryByIndex(s.node, in.count(12), &found) == SPINNAKER_ERR_SUCCESS) {
        s.node = found;
      }
      break;
    case 3:
      if (spinCategoryGetFeatureByIndex(s.node, in.count(20), &found) == SPINNAKER_ERR_SUCCESS) {
        s.node = found;
      }
      break;
    default:
      // Either NULL or the address of the session itself, which is readable memory but was not
      // given out as a node.
      s.node = in.flag() ? nullptr : static_cast<void*>(&s);
      break;
  }
}

void image_calls(ksfuzz::Input& in, SpinSession& s) {
  // Also keeps the remainder below from dividing by zero.
  if (s.images.empty()) return;
  spinImage image = s.images[in.byte() % s.images.size()];
  spin_read<bool8_t>(in, spinImageIsIncomplete, image);
  spin_read<spinImageStatus>(in, spinImageGetStatus, image);
  spin_read<size_t>(in, spinImageGetWidth, image);
  size_t bytes = 0;
  void* data = nullptr;
  if (spinImageGetBufferSize(image, &bytes) == SPINNAKER_ERR_SUCCESS &&
      spinImageGetData(image, &data) == SPINNAKER_ERR_SUCCESS && bytes > 0) {
    // The size given must be the data's: read all of it.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(data),
                                    static_cast<const unsigned char*>(data) + bytes);
    // The copy is the real test, as a read past the image's data would be an AddressSanitizer
    // report. The comparison holds whenever the copy completes.
    expect(copy.size() == bytes, "spinnaker: image bytes");
  }
}

// Takes the system, list, camera and node maps in that order, runs up to 48 operations on them,
// and gives all of it back before asking for the system's release.
void fuzz_spinnaker(ksfuzz::Input& in) {
  small_camera(CAMSIM_SPINNAKER);
  SpinSession s;
  expect(spinSystemGetInstance(&s.system) == SPINNAKER_ERR_SUCCESS, "spinnaker: system");
  spinCameraListCreateEmpty(&s.list);
  spinSystemGetCameras(s.system, s.list);
  expect(spinCameraListGet(s.list, 0, &s.camera) == SPINNAKER_ERR_SUCCESS, "spinnaker: camera");
  // One run in eight leaves the camera uninitialised. The node map calls below go unchecked, so a
  // map they do not fill stays null and lookups are tried on that.
  if (in.byte() < 224) spinCameraInit(s.camera);
  spinCameraGetNodeMap(s.camera, &s.maps[0]);
  spinCameraGetTLDeviceNodeMap(s.camera, &s.maps[1]);

  for (int op = 0; op < 48 && in.left() > 0; ++op) {
    const uint8_t code = in.byte();
    // Taken before the switch, so an operation that moves s.node still finishes on the node it
    // began with.
    spinNodeHandle n = s.node;
    // Bit 0x40 is free to pick a variant within a case: code 2 asks whether the node is readable,
    // code 74 (3 x 24 + 2) whether it is writable.
    switch (code % 24) {
      case 0:
      case 1:
        pick_node(in, s, in.byte());
        break;
      case 2:
        spin_read<bool8_t>(in, code & 0x40 ? spinNodeIsWritable : spinNodeIsReadable, n);
        break;
      case 3:
        spin_read<bool8_t>(in, spinNodeIsAvailable, n);
        break;
      case 4:
        spin_read<spinNodeType>(in, spinNodeGetType, n);
        break;
      case 5:
        spin_text(in, spinNodeGetName, n);
        break;
      case 6:
        spin_text(in, spinNodeToString, n);
        break;
      case 7:
        spin_text(in, spinStringGetValue, n);
        break;
      case 8:
        spin_text(in, spinEnumerationEntryGetSymbolic, n);
        break;
      case 9:
        spin_read<int64_t>(in, code & 0x40 ? spinIntegerGetMax : spinIntegerGetValue, n);
        break;
      case 10:
        spin_read<int64_t>(in, code & 0x40 ? spinIntegerGetMin : spinEnumerationEntryGetIntValue,
                           n);
        break;
      case 11:
        spinIntegerSetValue(n, in.byte() < 128 ? in.extent() : in.raw<int64_t>());
        break;
      case 12:
        spin_read<double>(in, code & 0x40 ? spinFloatGetMax : spinFloatGetValue, n);
        break;
      case 13:
        spin_read<double>(in, spinFloatGetMin, n);
        break;
      case 14:
        // The raw half covers every bit pattern of a double, NaN and infinities included.
        spinFloatSetValue(n, in.byte() < 128 ? in.value() : in.raw<double>());
        break;
      case 15:
        spin_read<bool8_t>(in, spinBooleanGetValue, n);
        // Any byte is passed, not just 0 and 1.
        spinBooleanSetValue(n, in.byte());
        break;
      case 16:
        spinCommandExecute(n);
        break;
      case 17: {
        spin_read<size_t>(
            in, code & 0x40 ? spinCategoryGetNumFeatures : spinEnumerationGetNumEntries, n);
        std::string keep;
        const char* name = feature(in, keep);
        spinNodeHandle entry = nullptr;
        if (spinEnumerationGetEntryByName(n, name, &entry) == SPINNAKER_ERR_SUCCESS) s.node = entry;
        break;
      }
      case 18: {
        spinNodeHandle entry = nullptr;
        // This moves s.node to the entry, but the write below goes to n, the enumeration the entry
        // came from.
        if (spinEnumerationGetCurrentEntry(n, &entry) == SPINNAKER_ERR_SUCCESS) s.node = entry;
        spinEnumerationSetIntValue(n, in.byte() < 128 ? in.count(12) : in.raw<int64_t>());
        break;
      }
      case 19:
        if (code & 0x40) {
          spinCameraBeginAcquisition(s.camera);
        } else {
          spinCameraEndAcquisition(s.camera);
        }
        break;
      case 20: {
        spinImage image = nullptr;
        if (spinCameraGetNextImageEx(s.camera, in.raw<uint16_t>(), &image) ==
            SPINNAKER_ERR_SUCCESS) {
          // Kept only on success, so that each image in the list stands for one release still
          // owed.
          s.images.push_back(image);
        }
        break;
      }
      case 21:
        image_calls(in, s);
        break;
      case 22:
        if (!s.images.empty()) {
          spinImageRelease(s.images.back());
          // Removed together with its release, or the clean-up at the end would release it a
          // second time.
          s.images.pop_back();
        }
        break;
      default:
        if (code & 0x40) {
          // May come while images are held or acquisition is running.
          spinCameraDeInit(s.camera);
        } else {
          spinCameraInit(s.camera);
        }
        break;
    }
  }
  // The order matters: images, then the camera, then the list. The SDK refuses to release the
  // system while references to its objects remain, and the check below relies on that release
  // succeeding.
  for (spinImage image : s.images) spinImageRelease(image);
  spinCameraDeInit(s.camera);
  spinCameraRelease(s.camera);
  spinCameraListClear(s.list);
  spinCameraListDestroy(s.list);
  expect(spinSystemReleaseInstance(s.system) == SPINNAKER_ERR_SUCCESS,
         "spinnaker: everything given back releases the system");
  expect(camsim_live_handles(CAMSIM_SPINNAKER) == 0, "spinnaker: nothing left alive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksfuzz::Input in(data, size);
  // The first flag picks the SDK; the rest of the input drives that one alone.
  if (in.flag()) {
    fuzz_spinnaker(in);
  } else {
    fuzz_mvs(in);
  }
  return 0;
}
