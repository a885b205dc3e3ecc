// The MVS stand-in through its C API, as the hikcamsrc backend uses it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MvCameraControl.h"
#include "camsim.h"

namespace {

// Handed to each camsim call to say which simulated SDK it is about.
constexpr camsim_sdk kMvs = CAMSIM_MVS;

// Where the backend reads the records (the header checks the sizes).
static_assert(offsetof(MV_CC_DEVICE_INFO_LIST, pDeviceInfo) == 8, "pointers follow the count");
// These checks turn a shifted field into a compile error instead of wrong values read at run time.
static_assert(offsetof(MV_CC_DEVICE_INFO, nTLayerType) == 12, "transport type");
static_assert(offsetof(MV_CC_DEVICE_INFO, SpecialInfo) == 32, "transport information");
// Two four-byte floats, current and maximum, come before the minimum.
static_assert(offsetof(MVCC_FLOATVALUE, fMin) == 8, "current, maximum, minimum");
// The same order with 64-bit integers, so the minimum starts after 2 x 8 bytes.
static_assert(offsetof(MVCC_INTVALUE_EX, nMin) == 16, "current, maximum, minimum");
static_assert(offsetof(MVCC_ENUMVALUE, nSupportValue) == 8, "values after the count");

// The statuses a user reads are the real SDK's.
static_assert(MV_E_HANDLE == 0x80000000u && MV_E_SUPPORT == 0x80000001u &&
                  MV_E_BUFOVER == 0x80000002u && MV_E_CALLORDER == 0x80000003u &&
                  MV_E_PARAMETER == 0x80000004u && MV_E_NODATA == 0x80000007u &&
                  MV_E_UNKNOW == 0x800000FFu && MV_E_GC_RANGE == 0x80000102u &&
                  MV_E_GC_ACCESS == 0x80000106u && MV_E_ACCESS_DENIED == 0x80000203u,
              "MVS status codes");

// The SDK's statuses are unsigned constants while its calls return int.
int mv(unsigned int status) { return static_cast<int>(status); }

// Reads up to the first zero byte, so the field must be terminated.
std::string text(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

MV_CC_DEVICE_INFO_LIST enumerate(unsigned mask) {
  MV_CC_DEVICE_INFO_LIST list;
  // Zeroing makes the entries after the last device null, which DefaultBenchHasOneUsb3Camera
  // checks. The list is returned by value, but its pointers still lead to records this function
  // does not own.
  std::memset(&list, 0, sizeof list);
  EXPECT_EQ(MV_CC_EnumDevices(mask, &list), MV_OK);
  return list;
}

// The default USB3 camera, opened the way the backend opens it: from a copy of
// its enumeration record.
class MvsCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated bench is shared by all tests in the process, so each one starts by dropping
    // whatever cameras and settings an earlier test left.
    camsim_reset(kMvs);
    // On the virtual clock a 2000 ms timeout passes without real waiting, and elapsed times can be
    // compared exactly.
    camsim_set_virtual_time(kMvs, 1);
    camsim_set_call_log(kMvs, 1);
    MV_CC_DEVICE_INFO_LIST list = enumerate(MV_GIGE_DEVICE | MV_USB_DEVICE);
    ASSERT_EQ(list.nDeviceNum, 1u);
    MV_CC_DEVICE_INFO record;
    // The handle is made from a private copy, which shows that the enumeration record's own
    // address does not matter.
    std::memcpy(&record, list.pDeviceInfo[0], sizeof record);
    ASSERT_EQ(MV_CC_CreateHandle(&handle_, &record), MV_OK);
    ASSERT_EQ(MV_CC_OpenDevice(handle_, MV_ACCESS_Exclusive, 0), MV_OK);
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed ASSERT, possibly before any handle
    // existed.
    if (handle_ == nullptr) return;
    // Several tests end while still grabbing, and one after its camera was unplugged; closing is
    // expected to succeed in those cases too.
    EXPECT_EQ(MV_CC_CloseDevice(handle_), MV_OK);
    EXPECT_EQ(MV_CC_DestroyHandle(handle_), MV_OK);
    EXPECT_EQ(camsim_live_handles(kMvs), 0);
  }

  MVCC_INTVALUE_EX int_value(const char* key) {
    MVCC_INTVALUE_EX v;
    // Zeroed first, so that a failed read, which does not stop the test, returns zeros and not
    // stack contents.
    std::memset(&v, 0, sizeof v);
    EXPECT_EQ(MV_CC_GetIntValueEx(handle_, key, &v), MV_OK) << key;
    return v;
  }

  MVCC_FLOATVALUE float_value(const char* key) {
    MVCC_FLOATVALUE v;
    std::memset(&v, 0, sizeof v);
    EXPECT_EQ(MV_CC_GetFloatValue(handle_, key, &v), MV_OK) << key;
    return v;
  }

  MVCC_ENUMVALUE enum_value(const char* key) {
    MVCC_ENUMVALUE v;
    std::memset(&v, 0, sizeof v);
    EXPECT_EQ(MV_CC_GetEnumValue(handle_, key, &v), MV_OK) << key;
    return v;
  }

  // A frame the way the backend fetches it: P + 2048 bytes, byte count read
  // 40 bytes into the record.
  int grab(unsigned timeout_ms, std::vector<unsigned char>* data = nullptr,
           MV_FRAME_OUT_INFO_EX* info_out = nullptr) {
    // Asked for again on each call, because tests change size and pixel format between frames.
    MVCC_INTVALUE payload;
    std::memset(&payload, 0, sizeof payload);
    EXPECT_EQ(MV_CC_GetIntValue(handle_, "PayloadSize", &payload), MV_OK);
    // The fill pattern makes writes visible: after a successful fetch, the first byte behind the
    // frame must still be 0xAB.
    std::vector<unsigned char> block(payload.nCurValue + 2048, 0xAB);
    MV_FRAME_OUT_INFO_EX info;
    std::memset(&info, 0, sizeof info);
    const int rc = MV_CC_GetOneFrameTimeout(handle_, block.data(),
                                            static_cast<unsigned>(block.size()), &info, timeout_ms);
    if (rc == MV_OK) {
      uint32_t bytes = 0;
      // Read by offset, not by field name, so the check fails if the layout moves under a reader
      // that counts bytes.
      std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(&info) + 40, sizeof bytes);
      EXPECT_EQ(bytes, payload.nCurValue);
      EXPECT_EQ(block[bytes], 0xAB);  // nothing written past the frame
      block.resize(bytes);
    }
    // Both outputs are filled on failure as well. The block is cut to the frame's size only after
    // success; otherwise it keeps its full length.
    if (data != nullptr) *data = block;
    if (info_out != nullptr) *info_out = info;
    return rc;
  }

  void* handle_ = nullptr;
};

// --- Enumeration ---

TEST(MvsEnumeration, DefaultBenchHasOneUsb3Camera) {
  camsim_reset(kMvs);
  MV_CC_DEVICE_INFO_LIST list = enumerate(MV_GIGE_DEVICE | MV_USB_DEVICE);
  ASSERT_EQ(list.nDeviceNum, 1u);
  const MV_CC_DEVICE_INFO& d = *list.pDeviceInfo[0];
  EXPECT_EQ(d.nTLayerType, static_cast<unsigned>(MV_USB_DEVICE));
  // The simulator's own description of camera 0 is the reference, so the serial number need not be
  // written into the test.
  camsim_device_info info{};
  ASSERT_TRUE(camsim_camera_info(kMvs, 0, &info));
  EXPECT_EQ(text(d.SpecialInfo.stUsb3VInfo.chVendorName), "Hikrobot");
  EXPECT_EQ(text(d.SpecialInfo.stUsb3VInfo.chModelName), "MV-CA016-10UC");
  EXPECT_EQ(text(d.SpecialInfo.stUsb3VInfo.chSerialNumber), info.serial);
  EXPECT_EQ(d.SpecialInfo.stUsb3VInfo.idVendor, 0x2BDFu);
  EXPECT_EQ(d.SpecialInfo.stUsb3VInfo.idProduct, 0x0001u);
  EXPECT_EQ(list.pDeviceInfo[1], nullptr);
}

TEST(MvsEnumeration, TheMaskChoosesTransportsAndRecordsTellThem) {
  camsim_reset(kMvs);
  // The call returns the new camera's index: the default USB3 camera is 0, so this one is 1.
  ASSERT_EQ(camsim_add_camera(kMvs, CAMSIM_GIGE, nullptr), 1);
  struct Case {
    unsigned mask;
    std::vector<unsigned> types;
  };
  // The expected types are in bench order, USB3 first. The last mask matches neither transport and
  // must give an empty list, not an error.
  const Case cases[] = {
      {MV_GIGE_DEVICE | MV_USB_DEVICE, {MV_USB_DEVICE, MV_GIGE_DEVICE}},
      {MV_USB_DEVICE, {MV_USB_DEVICE}},
      {MV_GIGE_DEVICE, {MV_GIGE_DEVICE}},
      {0x2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    MV_CC_DEVICE_INFO_LIST list = enumerate(c.mask);
    std::vector<unsigned> types;
    for (unsigned i = 0; i < list.nDeviceNum; ++i) {
      types.push_back(list.pDeviceInfo[i]->nTLayerType);
    }
    EXPECT_EQ(types, c.types);
  }
  // The temporary list is gone after this statement, but `g` refers to the record its pointer led
  // to, not to the list itself.
  const MV_GIGE_DEVICE_INFO& g = enumerate(MV_GIGE_DEVICE).pDeviceInfo[0]->SpecialInfo.stGigEInfo;
  camsim_device_info info{};
  ASSERT_TRUE(camsim_camera_info(kMvs, 1, &info));
  EXPECT_EQ(text(g.chManufacturerName), "Hikrobot");
  EXPECT_EQ(text(g.chModelName), "MV-CA016-10GC");
  EXPECT_EQ(text(g.chDeviceVersion), info.version);
  EXPECT_EQ(text(g.chSerialNumber), info.serial);
  EXPECT_EQ(g.nCurrentIp, info.ip);

  camsim_remove_all_cameras(kMvs);
  // An empty bench is a success with a count of zero; enumerate() itself checks for MV_OK.
  EXPECT_EQ(enumerate(MV_GIGE_DEVICE | MV_USB_DEVICE).nDeviceNum, 0u);
  EXPECT_EQ(MV_CC_EnumDevices(MV_USB_DEVICE, nullptr), mv(MV_E_PARAMETER));
}

// --- Handles ---

TEST(MvsHandles, OneOpenAtATimeAndNothingAfterDestroy) {
  camsim_reset(kMvs);
  MV_CC_DEVICE_INFO_LIST list = enumerate(MV_USB_DEVICE);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(MV_CC_CreateHandle(&first, list.pDeviceInfo[0]), MV_OK);
  // Any number of handles may name one device; the exclusive claim is made by opening, not by
  // creating.
  ASSERT_EQ(MV_CC_CreateHandle(&second, list.pDeviceInfo[0]), MV_OK);
  MVCC_INTVALUE v;
  // A handle that exists but is not open gives a call-order error, unlike the handle error
  // expected after destruction.
  EXPECT_EQ(MV_CC_GetIntValue(first, "Width", &v), mv(MV_E_CALLORDER));  // not open yet
  // Mode 0 is refused without using up the handle, which opens normally on the next line.
  EXPECT_EQ(MV_CC_OpenDevice(first, 0, 0), mv(MV_E_PARAMETER));
  ASSERT_EQ(MV_CC_OpenDevice(first, MV_ACCESS_Exclusive, 0), MV_OK);
  EXPECT_EQ(MV_CC_OpenDevice(second, MV_ACCESS_Exclusive, 0), mv(MV_E_ACCESS_DENIED));
  EXPECT_EQ(MV_CC_GetIntValue(first, "Width", &v), MV_OK);
  EXPECT_EQ(MV_CC_StartGrabbing(first), MV_OK);
  ASSERT_EQ(MV_CC_DestroyHandle(first), MV_OK);  // closes and stops
  EXPECT_FALSE(camsim_is_acquiring(kMvs, 0));
  // The pointer value is still passed in after destruction and must be recognised as no longer
  // being a handle.
  EXPECT_EQ(MV_CC_GetIntValue(first, "Width", &v), mv(MV_E_HANDLE));
  EXPECT_EQ(MV_CC_CloseDevice(first), mv(MV_E_HANDLE));
  // Shows that destroying the first handle also gave up its exclusive claim on the device.
  EXPECT_EQ(MV_CC_OpenDevice(second, MV_ACCESS_Exclusive, 0), MV_OK);
  EXPECT_EQ(MV_CC_CloseDevice(second), MV_OK);
  EXPECT_EQ(MV_CC_CloseDevice(second), mv(MV_E_CALLORDER));
  EXPECT_EQ(MV_CC_DestroyHandle(second), MV_OK);

  // A record that names no plugged-in device.
  MV_CC_DEVICE_INFO stranger;
  std::memcpy(&stranger, list.pDeviceInfo[0], sizeof stranger);
  // Ten bytes are the nine letters and the terminating zero. The change is made in a copy, so the
  // enumerated record keeps its serial number.
  std::memcpy(stranger.SpecialInfo.stUsb3VInfo.chSerialNumber, "NOSUCHCAM", 10);
  void* h = nullptr;
  EXPECT_EQ(MV_CC_CreateHandle(&h, &stranger), mv(MV_E_UNKNOW));
  EXPECT_EQ(MV_CC_CreateHandle(&h, nullptr), mv(MV_E_PARAMETER));
  // Neither failed creation may write to the output pointer.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(camsim_live_handles(kMvs), 0);
}

// --- Features ---

TEST_F(MvsCamera, IntegerRecordsGiveValueAndBounds) {
  MVCC_INTVALUE payload;
  ASSERT_EQ(MV_CC_GetIntValue(handle_, "PayloadSize", &payload), MV_OK);
  // One byte per pixel: 1440 x 1080 = 1,555,200.
  EXPECT_EQ(payload.nCurValue, 1440u * 1080u);  // BayerRG8
  EXPECT_EQ(int_value("WidthMax").nCurValue, 1440);
  EXPECT_EQ(int_value("HeightMax").nCurValue, 1080);
  const MVCC_INTVALUE_EX width = int_value("Width");
  EXPECT_EQ(width.nCurValue, 1440);
  EXPECT_EQ(width.nMax, 1440);
  EXPECT_EQ(width.nMin, 32);
  EXPECT_EQ(width.nInc, 8);
  // 1448 fits the increment of 8 but exceeds the maximum of 1440, so it is the bound that refuses
  // it.
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "Width", 1448), mv(MV_E_GC_RANGE));
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "Width", 1280), MV_OK);
  // The room left beside the narrower image: 1440 - 1280 = 160.
  EXPECT_EQ(int_value("OffsetX").nMax, 160);
  // 100 lies below the maximum of 160 but is not a multiple of 8; 96 is 12 x 8 and passes.
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "OffsetX", 100), mv(MV_E_GC_RANGE));  // increment 8
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "OffsetX", 96), MV_OK);
  EXPECT_EQ(int_value("OffsetX").nCurValue, 96);
  // The payload follows the new width, 1,382,400 bytes, and does not depend on the offset.
  EXPECT_EQ(int_value("PayloadSize").nCurValue, 1280 * 1080);
}

TEST_F(MvsCamera, FloatRecordsAreComparedInSinglePrecision) {
  const MVCC_FLOATVALUE gain = float_value("Gain");
  EXPECT_EQ(gain.fMin, 0.0f);
  EXPECT_EQ(gain.fMax, 20.0f);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gain", 20.5f), mv(MV_E_GC_RANGE));
  // The limits are inclusive: 20.5 was refused, 20.0 is accepted.
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gain", 20.0f), MV_OK);

  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "AcquisitionFrameRateEnable", true), MV_OK);
  const MVCC_FLOATVALUE rate = float_value("AcquisitionFrameRate");
  // 244.34 frames of 1,555,200 bytes come to about 380 million bytes a second.
  EXPECT_FLOAT_EQ(rate.fMax, 244.34f);  // USB3 bandwidth at 1440 x 1080 x 1 byte
  // A maximum that was read as a float must be accepted when written back, whatever the narrowing
  // from double did to its last digits.
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "AcquisitionFrameRate", rate.fMax), MV_OK);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "AcquisitionFrameRate", 1.0f), MV_OK);
  // Once the requested rate is below what the link allows, the request decides the resulting rate.
  EXPECT_EQ(float_value("ResultingFrameRate").fCurValue, 1.0f);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "AcquisitionFrameRate", 0.05f), mv(MV_E_GC_RANGE));
}

TEST_F(MvsCamera, EnumerationRecordsListTheAvailableValues) {
  MVCC_ENUMVALUE format = enum_value("PixelFormat");
  EXPECT_EQ(format.nCurValue, PixelType_Gvsp_BayerRG8);
  const std::vector<unsigned> all = {PixelType_Gvsp_Mono8,
                                     PixelType_Gvsp_Mono10,
                                     PixelType_Gvsp_Mono12,
                                     PixelType_Gvsp_BayerGR8,
                                     PixelType_Gvsp_BayerRG8,
                                     PixelType_Gvsp_BayerGB8,
                                     PixelType_Gvsp_BayerBG8,
                                     PixelType_Gvsp_RGB8_Packed,
                                     PixelType_Gvsp_BGR8_Packed,
                                     PixelType_Gvsp_YUV422_Packed,
                                     PixelType_Gvsp_YUV422_YUYV_Packed};
  // The comparison covers the order as well as the set of values.
  EXPECT_EQ(
      std::vector<unsigned>(format.nSupportValue, format.nSupportValue + format.nSupportedNum),
      all);
  ASSERT_TRUE(camsim_set_enum_entry_available(kMvs, 0, "PixelFormat", "Mono10", 0));
  // An entry made unavailable disappears from the list, so eleven formats become ten.
  EXPECT_EQ(enum_value("PixelFormat").nSupportedNum, all.size() - 1);
  // A known but unavailable value gives an access error, while a value the feature does not have
  // gives a range error.
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "PixelFormat", PixelType_Gvsp_Mono10), mv(MV_E_GC_ACCESS));
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "PixelFormat", 0xFFFFFFFFu), mv(MV_E_GC_RANGE));
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "PixelFormat", PixelType_Gvsp_Mono12), MV_OK);
  // Mono12 takes two bytes per pixel here, which doubles the payload to 3,110,400 bytes.
  EXPECT_EQ(int_value("PayloadSize").nCurValue, 1440 * 1080 * 2);

  // The values have a gap, with no 5 or 6, so a reader must go through the list and not assume a
  // run from zero.
  const MVCC_ENUMVALUE sources = enum_value("TriggerSource");
  EXPECT_EQ(
      std::vector<unsigned>(sources.nSupportValue, sources.nSupportValue + sources.nSupportedNum),
      (std::vector<unsigned>{0, 1, 2, 3, 4, 7, 8}));

  // Binning is an enumeration here; its value is the factor.
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "BinningSelector", 0), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "BinningHorizontal", 2), MV_OK);
  // A factor of 2 halves the sensor width: 1440 / 2 = 720.
  EXPECT_EQ(int_value("WidthMax").nCurValue, 720);
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "BinningHorizontal", 8), mv(MV_E_GC_RANGE));
}

TEST_F(MvsCamera, GatedFeaturesFollowTheirSwitches) {
  // The same value is accepted two lines down, so the refusal comes from the switch and not from
  // the range.
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "BlackLevel", 10), mv(MV_E_GC_ACCESS));
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "BlackLevelEnable", true), MV_OK);
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "BlackLevel", 10), MV_OK);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gamma", 0.5f), mv(MV_E_GC_ACCESS));
  // The same 0.5 passes once the switch is on and the selector is 1, the order MvsBackendRoad
  // follows as well.
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "GammaEnable", true), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "GammaSelector", 1), MV_OK);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gamma", 0.5f), MV_OK);
  // Exposure is written in "Timed" mode with ExposureAuto off (the default).
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "ExposureMode", 0), MV_OK);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "ExposureTime", 10000.0f), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "GainAuto", 2), MV_OK);
  // 5.0 is within the gain's range of 0 to 20; it is refused because GainAuto is at 2.
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gain", 5.0f), mv(MV_E_GC_ACCESS));
}

TEST_F(MvsCamera, WrongNamesTypesAndArgumentsAreRefused) {
  MVCC_INTVALUE iv;
  MVCC_FLOATVALUE fv;
  EXPECT_EQ(MV_CC_GetIntValue(handle_, "NoSuchFeature", &iv), mv(MV_E_SUPPORT));
  EXPECT_EQ(MV_CC_GetIntValue(handle_, nullptr, &iv), mv(MV_E_PARAMETER));
  EXPECT_EQ(MV_CC_GetIntValue(handle_, "Width", nullptr), mv(MV_E_PARAMETER));
  // Width exists but is an integer. Asking with the wrong type gives the same status as asking for
  // an unknown name.
  EXPECT_EQ(MV_CC_GetFloatValue(handle_, "Width", &fv), mv(MV_E_SUPPORT));
  EXPECT_EQ(MV_CC_SetCommandValue(handle_, "Width"), mv(MV_E_SUPPORT));
  // PayloadSize can be read but not written, which is an access error and not an unsupported
  // feature.
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "PayloadSize", 1), mv(MV_E_GC_ACCESS));
  // The address of an ordinary variable: a pointer that was never given out as a handle must be
  // refused as one.
  int not_a_handle = 0;
  EXPECT_EQ(MV_CC_GetIntValue(&not_a_handle, "Width", &iv), mv(MV_E_HANDLE));
  EXPECT_EQ(MV_CC_StartGrabbing(nullptr), mv(MV_E_HANDLE));
  unsigned char byte = 0;
  // Grabbing has not started either, yet the missing record is what gets reported: arguments are
  // checked before state. With a record given, the same call below reports the call order.
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, &byte, 1, nullptr, 10), mv(MV_E_PARAMETER));
  MV_FRAME_OUT_INFO_EX info;
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, &byte, 1, &info, 10), mv(MV_E_CALLORDER));
}

TEST_F(MvsCamera, BooleanReadsGiveTheValueAndRefuseOtherTypes) {
  // Set from the simulator's side, so the read is checked against a value that did not pass
  // through the API under test.
  ASSERT_TRUE(camsim_set_bool(kMvs, 0, "ReverseX", 1));
  bool flag = false;
  EXPECT_EQ(MV_CC_GetBoolValue(handle_, "ReverseX", &flag), MV_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "ReverseX", false), MV_OK);
  EXPECT_EQ(MV_CC_GetBoolValue(handle_, "ReverseX", &flag), MV_OK);
  EXPECT_FALSE(flag);
  // Set to true on purpose, so that a failed read that stored false anyway would show in the last
  // check.
  flag = true;
  EXPECT_EQ(MV_CC_GetBoolValue(handle_, "Width", &flag), mv(MV_E_SUPPORT));
  EXPECT_EQ(MV_CC_GetBoolValue(handle_, "NoSuchFeature", &flag), mv(MV_E_SUPPORT));
  EXPECT_EQ(MV_CC_GetBoolValue(handle_, "ReverseX", nullptr), mv(MV_E_PARAMETER));
  EXPECT_TRUE(flag) << "written only on success";
}

// --- Acquisition ---

TEST_F(MvsCamera, FramesFillTheCallersBlockAndTheirRecord) {
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "Width", 320), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "Height", 240), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "PixelFormat", PixelType_Gvsp_RGB8_Packed), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  EXPECT_EQ(MV_CC_StartGrabbing(handle_), mv(MV_E_CALLORDER));
  // 640 is a valid width, so the refusal can only come from grabbing being under way.
  EXPECT_EQ(MV_CC_SetIntValue(handle_, "Width", 640), mv(MV_E_GC_ACCESS));  // locked
  for (unsigned n = 0; n < 2; ++n) {
    MV_FRAME_OUT_INFO_EX info;
    // grab() also compares the byte count with the payload, here 320 x 240 x 3 = 230,400 bytes.
    ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
    EXPECT_EQ(info.nWidth, 320);
    EXPECT_EQ(info.nHeight, 240);
    EXPECT_EQ(info.enPixelType, PixelType_Gvsp_RGB8_Packed);
    // Frame numbers start at 0 with the start of grabbing.
    EXPECT_EQ(info.nFrameNum, n);
    EXPECT_EQ(info.nLostPacket, 0u);
  }
  // A block too small loses the frame and is not written.
  std::vector<unsigned char> small(1000, 0xAB);
  MV_FRAME_OUT_INFO_EX info;
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, small.data(), 1000, &info, 2000), mv(MV_E_BUFOVER));
  EXPECT_EQ(small, std::vector<unsigned char>(1000, 0xAB));
  ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
  // Frames 0 and 1 were fetched and frame 2 was lost to the small block, so the next one is 3.
  EXPECT_EQ(info.nFrameNum, 3u);
  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  EXPECT_EQ(MV_CC_StopGrabbing(handle_), mv(MV_E_CALLORDER));
}

TEST_F(MvsCamera, FramesArePacedAndLateOnesTimeOut) {
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "AcquisitionFrameRateEnable", true), MV_OK);
  ASSERT_EQ(MV_CC_SetFloatValue(handle_, "AcquisitionFrameRate", 25.0f), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "Width", 64), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "Height", 64), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  // Taken after grabbing starts; on the virtual clock no time passes between the two lines.
  const int64_t start = camsim_now_us(kMvs);
  MV_FRAME_OUT_INFO_EX info;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
    // 25 frames a second means one every 40,000 microseconds. The first is due one full period
    // after the start, so the three arrive at 40, 80 and 120 ms.
    EXPECT_EQ(camsim_now_us(kMvs) - start, i * 40000);
    // The record's low word holds the device time in microseconds, and the cast cuts the expected
    // value to the same 32 bits.
    EXPECT_EQ(info.nDevTimeStampLow, static_cast<unsigned>(start + i * 40000));
  }
  // A frame slower than the backend's 2000 ms.
  ASSERT_TRUE(camsim_set_frame_delay(kMvs, 0, 2500000, 1));
  const int64_t before = camsim_now_us(kMvs);
  EXPECT_EQ(grab(2000), mv(MV_E_NODATA));
  // The failed call uses up exactly its timeout, not the whole delay.
  EXPECT_EQ(camsim_now_us(kMvs) - before, 2000000);
  ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
  // The late frame was not dropped: after 0, 1 and 2 the second attempt still gets number 3.
  EXPECT_EQ(info.nFrameNum, 3u);
}

TEST_F(MvsCamera, TriggeredModeWaitsForTheSoftwareTrigger) {
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "TriggerMode", 1), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "TriggerSelector", 6), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "TriggerSource", 7), MV_OK);
  // A selector value the camera does not offer is refused, and the trigger set up above goes on
  // working.
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "TriggerSelector", 3), mv(MV_E_GC_RANGE));
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  EXPECT_EQ(grab(2000), mv(MV_E_NODATA));
  ASSERT_EQ(MV_CC_SetCommandValue(handle_, "TriggerSoftware"), MV_OK);
  EXPECT_EQ(grab(2000), MV_OK);
  // One trigger releases one frame, so the next fetch times out again.
  EXPECT_EQ(grab(2000), mv(MV_E_NODATA));
}

TEST_F(MvsCamera, IncompleteFramesCountLostPackets) {
  ASSERT_TRUE(camsim_set_incomplete_frames(kMvs, 0, 1));
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  MV_FRAME_OUT_INFO_EX info;
  // An incomplete frame is still returned with MV_OK and the full byte count; only the lost-packet
  // count gives it away. The next frame is whole again.
  ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
  EXPECT_GT(info.nLostPacket, 0u);
  ASSERT_EQ(grab(2000, nullptr, &info), MV_OK);
  EXPECT_EQ(info.nLostPacket, 0u);
}

TEST(MvsTransport, GigeIsLimitedByItsLink) {
  camsim_reset(kMvs);
  ASSERT_EQ(camsim_add_camera(kMvs, CAMSIM_GIGE, nullptr), 1);
  double usb = 0, gige = 0;
  // Read through the simulator's own interface, so no handle has to be opened for either camera.
  ASSERT_TRUE(camsim_get_float(kMvs, 0, "ResultingFrameRate", &usb, nullptr, nullptr));
  ASSERT_TRUE(camsim_get_float(kMvs, 1, "ResultingFrameRate", &gige, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(usb, 244.34);
  EXPECT_DOUBLE_EQ(gige, 75.87);  // 118 MB/s over 1.56 MB frames
}

// --- The backend's whole road ---

TEST(MvsBackendRoad, SettingsThenTriggeredFramesIntoFreshBlocks) {
  camsim_reset(kMvs);
  camsim_set_virtual_time(kMvs, 1);
  MV_CC_DEVICE_INFO_LIST list = enumerate(MV_GIGE_DEVICE | MV_USB_DEVICE);
  ASSERT_EQ(list.nDeviceNum, 1u);
  unsigned char device_info[572];
  // The record is kept as raw bytes and passed back through a cast, so it must work without the
  // enumeration list.
  std::memcpy(device_info, list.pDeviceInfo[0], sizeof device_info);
  void* h = nullptr;
  ASSERT_EQ(MV_CC_CreateHandle(&h, reinterpret_cast<MV_CC_DEVICE_INFO*>(device_info)), MV_OK);
  ASSERT_EQ(MV_CC_OpenDevice(h, 1, 0), MV_OK);

  // The settings a default start applies, in the element's order.
  MVCC_INTVALUE_EX iv;
  MVCC_FLOATVALUE fv;
  MVCC_ENUMVALUE ev;
  ASSERT_EQ(MV_CC_SetEnumValue(h, "BinningSelector", 0), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "BinningHorizontal", 1), MV_OK);
  // The selector is written again before the vertical factor, so each factor directly follows its
  // own selector.
  ASSERT_EQ(MV_CC_SetEnumValue(h, "BinningSelector", 0), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "BinningVertical", 1), MV_OK);
  for (const char* size : {"Width", "Height"}) {
    ASSERT_EQ(MV_CC_GetIntValueEx(h, size, &iv), MV_OK);
    // Saved before the next call reuses `iv` for the maximum. Writing the current size back
    // unchanged must be accepted.
    const unsigned current = static_cast<unsigned>(iv.nCurValue);
    ASSERT_EQ(MV_CC_GetIntValueEx(h, std::string(size).append("Max").c_str(), &iv), MV_OK);
    ASSERT_EQ(MV_CC_SetIntValue(h, size, current), MV_OK);
  }
  ASSERT_EQ(MV_CC_SetBoolValue(h, "ReverseX", false), MV_OK);
  ASSERT_EQ(MV_CC_SetBoolValue(h, "ReverseY", false), MV_OK);
  ASSERT_EQ(MV_CC_GetEnumValue(h, "PixelFormat", &ev), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "PixelFormat", ev.nCurValue), MV_OK);
  ASSERT_EQ(MV_CC_SetBoolValue(h, "AcquisitionFrameRateEnable", false), MV_OK);
  ASSERT_EQ(MV_CC_GetFloatValue(h, "ResultingFrameRate", &fv), MV_OK);
  // The switch has to come before the level: GatedFeaturesFollowTheirSwitches shows the write
  // refused without it.
  ASSERT_EQ(MV_CC_SetBoolValue(h, "BlackLevelEnable", true), MV_OK);
  ASSERT_EQ(MV_CC_GetIntValueEx(h, "BlackLevel", &iv), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(h, "BlackLevel", 0), MV_OK);
  // Automatic gain is set to 0 before Gain is written, since the value is locked while GainAuto is
  // 2.
  ASSERT_EQ(MV_CC_SetEnumValue(h, "GainAuto", 0), MV_OK);
  ASSERT_EQ(MV_CC_GetFloatValue(h, "Gain", &fv), MV_OK);
  ASSERT_EQ(MV_CC_SetFloatValue(h, "Gain", 0.0f), MV_OK);
  ASSERT_EQ(MV_CC_SetBoolValue(h, "GammaEnable", true), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "GammaSelector", 1), MV_OK);
  ASSERT_EQ(MV_CC_GetFloatValue(h, "Gamma", &fv), MV_OK);
  ASSERT_EQ(MV_CC_SetFloatValue(h, "Gamma", 1.0f), MV_OK);
  // Triggered mode: on first, then selector and source.
  ASSERT_EQ(MV_CC_SetEnumValue(h, "TriggerMode", 1), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "TriggerSelector", 6), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "TriggerSource", 7), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(h, "ExposureAuto", 1), MV_OK);

  MVCC_INTVALUE payload;
  std::memset(&payload, 0, sizeof payload);
  // Read after all settings, because binning, size and format change it, and before grabbing,
  // which locks the size.
  ASSERT_EQ(MV_CC_GetIntValue(h, "PayloadSize", &payload), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(h), MV_OK);
  for (int i = 0; i < 3; ++i) {
    // Each pass fires one trigger and fetches one frame, so no fetch should run into its timeout.
    ASSERT_EQ(MV_CC_SetCommandValue(h, "TriggerSoftware"), MV_OK);
    std::vector<unsigned char> block(payload.nCurValue + 2048);
    MV_FRAME_OUT_INFO_EX info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(
        MV_CC_GetOneFrameTimeout(h, block.data(), static_cast<unsigned>(block.size()), &info, 2000),
        MV_OK);
    EXPECT_EQ(info.nFrameLen, payload.nCurValue);
  }
  // Taken down in reverse order of setting up, with each step expected to succeed on its own.
  ASSERT_EQ(MV_CC_StopGrabbing(h), MV_OK);
  ASSERT_EQ(MV_CC_CloseDevice(h), MV_OK);
  ASSERT_EQ(MV_CC_DestroyHandle(h), MV_OK);
  EXPECT_EQ(camsim_live_handles(kMvs), 0);
}

// --- Forced failures and the log ---

TEST_F(MvsCamera, ForcedFailuresAndTheLogShowWhatTheBackendDid) {
  // Drops the calls SetUp made, so the comparison below starts with this test's first call.
  camsim_log_clear(kMvs);
  // Affects one matching call only: the first TriggerSource write fails and the identical second
  // one passes.
  camsim_fail_call(kMvs, "MV_CC_SetEnumValue", "TriggerSource", mv(MV_E_UNKNOW), 0, 1);
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "TriggerMode", 1), MV_OK);
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "TriggerSource", 7), mv(MV_E_UNKNOW));
  EXPECT_EQ(MV_CC_SetEnumValue(handle_, "TriggerSource", 7), MV_OK);
  MVCC_FLOATVALUE gain;
  EXPECT_EQ(MV_CC_GetFloatValue(handle_, "Gain", &gain), MV_OK);
  EXPECT_EQ(MV_CC_SetFloatValue(handle_, "Gain", 12.5f), MV_OK);
  std::vector<std::string> lines;
  for (const camsim_call& c : camsim::call_log(kMvs)) lines.push_back(camsim::describe(c));
  // The forced failure is logged without its value, and statuses appear as signed numbers:
  // 0x800000FF is -2147483393.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "MV_CC_SetEnumValue(TriggerMode, 1) = 0 [On]",
                       "MV_CC_SetEnumValue(TriggerSource) = " + std::to_string(mv(MV_E_UNKNOW)) +
                           " [forced]",
                       "MV_CC_SetEnumValue(TriggerSource, 7) = 0 [Software]",
                       "MV_CC_GetFloatValue(Gain) = 0",
                       "MV_CC_SetFloatValue(Gain, 12.5) = 0",
                   }));
  // The forced failure counts as a call too, hence two.
  EXPECT_EQ(camsim_call_count(kMvs, "MV_CC_SetEnumValue", "TriggerSource"), 2u);
}

TEST_F(MvsCamera, AnUnpluggedDeviceFailsEveryCall) {
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  // The camera goes away during grabbing while its handle stays in existence, so the calls below
  // report an unknown error and not a bad handle.
  ASSERT_TRUE(camsim_remove_camera(kMvs, 0));
  std::vector<unsigned char> block(1024);
  MV_FRAME_OUT_INFO_EX info;
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, block.data(), 1024, &info, 2000), mv(MV_E_UNKNOW));
  MVCC_INTVALUE v;
  EXPECT_EQ(MV_CC_GetIntValue(handle_, "Width", &v), mv(MV_E_UNKNOW));
  EXPECT_EQ(enumerate(MV_USB_DEVICE).nDeviceNum, 0u);
}

}  // namespace
