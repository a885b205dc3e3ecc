// The simulated camera model through its control interface, and the pictures
// it draws (fetched through the MVS stand-in, the shorter road to a frame).
#include "camsim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MvCameraControl.h"
#include "SpinnakerC.h"

namespace {

constexpr camsim_sdk kSpin = CAMSIM_SPINNAKER;
constexpr camsim_sdk kMvs = CAMSIM_MVS;
constexpr unsigned kAll = CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE | CAMSIM_WRITABLE;

// The buffer starts as an empty string and the result of the read is dropped, so a read that
// writes nothing yields "" and shows up as a failed comparison in the caller.
std::string entry_of(camsim_sdk sdk, int camera, const char* name) {
  char buf[64] = "";
  camsim_get_enum(sdk, camera, name, buf, sizeof buf, nullptr);
  return buf;
}

// --- Bench and cameras ---

TEST(CamsimBench, ResetRestoresOneFactoryCamera) {
  for (camsim_sdk sdk : {kSpin, kMvs}) {
    SCOPED_TRACE(sdk);
    // The first reset only gives a known start. The lines after it each disturb a different piece
    // of state (log, camera list, a node value, the clock, a failure rule), and the second reset
    // has to undo them before the checks.
    camsim_reset(sdk);
    camsim_set_call_log(sdk, 1);
    camsim_add_camera(sdk, CAMSIM_GIGE, nullptr);
    camsim_set_int(sdk, 0, "Width", 640);
    camsim_set_virtual_time(sdk, 1);
    camsim_fail_call(sdk, "MV_CC_EnumDevices", nullptr, -1, 0, -1);
    camsim_reset(sdk);
    EXPECT_EQ(camsim_camera_count(sdk), 1);
    camsim_device_info info{};
    ASSERT_TRUE(camsim_camera_info(sdk, 0, &info));
    EXPECT_EQ(info.transport, CAMSIM_USB3);
    int64_t width = 0;
    ASSERT_TRUE(camsim_get_int(sdk, 0, "Width", &width, nullptr, nullptr, nullptr));
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(entry_of(sdk, 0, "PixelFormat"), "BayerRG8");
    EXPECT_EQ(camsim_log_size(sdk), 0u);
  }
  // The rule went with the reset.
  MV_CC_DEVICE_INFO_LIST list;
  // The rule set in the loop would make this call return its failure code instead of MV_OK if it
  // had outlived the second reset.
  EXPECT_EQ(MV_CC_EnumDevices(MV_USB_DEVICE, &list), MV_OK);
}

// Calls count and enter the log only while it is on; a reset keeps the
// setting, turning it off keeps what was recorded.
TEST(CamsimBench, TheCallLogRecordsOnlyWhileOn) {
  camsim_reset(kMvs);
  // A reset keeps the log setting and the test above leaves it on for both benches, so it has to
  // be turned off by hand before the calls that must go unrecorded.
  camsim_set_call_log(kMvs, 0);
  MV_CC_DEVICE_INFO_LIST list;
  for (int i = 0; i < 1000; ++i) MV_CC_EnumDevices(MV_USB_DEVICE, &list);
  EXPECT_EQ(camsim_log_size(kMvs), 0u);
  EXPECT_EQ(camsim_call_count(kMvs, "MV_CC_EnumDevices", nullptr), 0u);
  camsim_set_call_log(kMvs, 1);
  MV_CC_EnumDevices(MV_USB_DEVICE, &list);
  EXPECT_EQ(camsim_log_size(kMvs), 1u);
  EXPECT_EQ(camsim_call_count(kMvs, "MV_CC_EnumDevices", nullptr), 1u);
  // The reset empties the log but leaves it on, which the next call proves by bringing the size
  // from 0 to 1 without the log being turned on again.
  camsim_reset(kMvs);
  EXPECT_EQ(camsim_log_size(kMvs), 0u);
  MV_CC_EnumDevices(MV_USB_DEVICE, &list);
  EXPECT_EQ(camsim_log_size(kMvs), 1u);
  camsim_set_call_log(kMvs, 0);
  MV_CC_EnumDevices(MV_USB_DEVICE, &list);
  EXPECT_EQ(camsim_log_size(kMvs), 1u);
  EXPECT_EQ(camsim_call_count(kMvs, "MV_CC_EnumDevices", nullptr), 1u);
  // The benches are apart: Spinnaker's stays off.
  camsim_reset(kSpin);
  camsim_set_call_log(kSpin, 0);
  // With one bench on and the other off, a setting shared between them would put the two Spinnaker
  // calls below into the Spinnaker log.
  camsim_set_call_log(kMvs, 1);
  spinSystem system = nullptr;
  ASSERT_EQ(spinSystemGetInstance(&system), SPINNAKER_ERR_SUCCESS);
  ASSERT_EQ(spinSystemReleaseInstance(system), SPINNAKER_ERR_SUCCESS);
  EXPECT_EQ(camsim_log_size(kSpin), 0u);
  camsim_set_call_log(static_cast<camsim_sdk>(7), 1);  // no such bench: ignored
}

TEST(CamsimBench, CamerasAreAddedDescribedAndRemoved) {
  camsim_reset(kMvs);
  // Zeroed first, so the fields not filled in below reach the camera model blank. Those are the
  // ones it completes from its default GigE camera, as the vendor and model checks show.
  camsim_device_info given{};
  std::strcpy(given.serial, "LINE-7");
  std::strcpy(given.user_name, "left");
  given.ip = 0x0A000005;
  // The return value is the new camera's index. The reset leaves one camera at index 0, so the two
  // added here become 1 and 2.
  ASSERT_EQ(camsim_add_camera(kMvs, CAMSIM_GIGE, &given), 1);
  ASSERT_EQ(camsim_add_camera(kMvs, CAMSIM_USB3, nullptr), 2);
  camsim_device_info info{};
  ASSERT_TRUE(camsim_camera_info(kMvs, 1, &info));
  EXPECT_EQ(std::string(info.serial), "LINE-7");
  EXPECT_EQ(std::string(info.user_name), "left");
  EXPECT_EQ(std::string(info.vendor), "Hikrobot");  // filled from the default
  EXPECT_EQ(std::string(info.model), "MV-CA016-10GC");
  EXPECT_EQ(info.ip, 0x0A000005u);
  camsim_device_info first{}, third{};
  camsim_camera_info(kMvs, 0, &first);
  camsim_camera_info(kMvs, 2, &third);
  // Neither of these cameras was given a serial, so the bench has to make them up distinct;
  // otherwise an application could not tell them apart.
  EXPECT_STRNE(first.serial, third.serial);

  // Removing index 1 of three leaves indices 0 and 1, and the camera that was 2 now answers to 1.
  // An index kept from before a removal may therefore name another camera.
  ASSERT_TRUE(camsim_remove_camera(kMvs, 1));
  EXPECT_EQ(camsim_camera_count(kMvs), 2);
  ASSERT_TRUE(camsim_camera_info(kMvs, 1, &info));
  EXPECT_STREQ(info.serial, third.serial);  // the later ones moved down
  EXPECT_FALSE(camsim_remove_camera(kMvs, 5));
  EXPECT_FALSE(camsim_camera_info(kMvs, -1, &info));
  EXPECT_EQ(camsim_add_camera(kMvs, static_cast<camsim_transport>(9), nullptr), -1);
}

// --- Nodes ---

TEST(CamsimNodes, TypesAndAccessFlagsFollowTheCamerasState) {
  camsim_reset(kSpin);
  struct Case {
    camsim_map map;
    const char* name;
    camsim_node_type type;
    unsigned access;
  };
  const unsigned ro = CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE;
  // Type and access are separate answers. A command can be written but not read, and
  // AcquisitionFrameRateEnabled still reports its Boolean type although no access flag is set,
  // whereas an unknown name gives CAMSIM_NODE_NONE.
  const Case cases[] = {
      {CAMSIM_MAP_DEVICE, "Width", CAMSIM_NODE_INTEGER, kAll},
      {CAMSIM_MAP_DEVICE, "WidthMax", CAMSIM_NODE_INTEGER, ro},
      {CAMSIM_MAP_DEVICE, "Gain", CAMSIM_NODE_FLOAT, ro},  // GainAuto "Continuous"
      {CAMSIM_MAP_DEVICE, "GammaEnable", CAMSIM_NODE_BOOLEAN, kAll},
      {CAMSIM_MAP_DEVICE, "TriggerMode", CAMSIM_NODE_ENUMERATION, kAll},
      {CAMSIM_MAP_DEVICE, "AcquisitionStart", CAMSIM_NODE_COMMAND,
       CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_WRITABLE},
      {CAMSIM_MAP_DEVICE, "Root", CAMSIM_NODE_CATEGORY, ro},
      {CAMSIM_MAP_DEVICE, "AcquisitionFrameRateEnabled", CAMSIM_NODE_BOOLEAN, 0},
      {CAMSIM_MAP_TL_DEVICE, "DeviceSerialNumber", CAMSIM_NODE_STRING, ro},
      {CAMSIM_MAP_DEVICE, "NoSuchNode", CAMSIM_NODE_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(camsim_node_type_of(kSpin, 0, c.map, c.name), c.type);
    EXPECT_EQ(camsim_node_access(kSpin, 0, c.map, c.name), c.access);
  }
  // Gain is read-only while GainAuto is "Continuous", so switching that to "Off" is what adds the
  // writable flag, with no direct change to Gain's own access.
  ASSERT_TRUE(camsim_set_enum(kSpin, 0, "GainAuto", "Off"));
  EXPECT_EQ(camsim_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "Gain"), kAll);
  // Leaving out CAMSIM_AVAILABLE also takes away the readable flag that was asked for: a node that
  // is not available reports itself as present and nothing more.
  ASSERT_TRUE(camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "Gain",
                                     CAMSIM_PRESENT | CAMSIM_READABLE));
  EXPECT_EQ(camsim_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "Gain"), CAMSIM_PRESENT);
}

TEST(CamsimNodes, ValuesAndRangesCanBeSetAndDerivedOnesFollow) {
  camsim_reset(kMvs);
  // The factory width of 1440 lies above the new maximum, so setting the range also changes the
  // value, to 1024.
  ASSERT_TRUE(camsim_set_int_range(kMvs, 0, "Width", 64, 1024, 16));
  int64_t v = 0, min = 0, max = 0, inc = 0;
  ASSERT_TRUE(camsim_get_int(kMvs, 0, "Width", &v, &min, &max, &inc));
  EXPECT_EQ(v, 1024);  // brought into the new range
  EXPECT_EQ(min, 64);
  EXPECT_EQ(max, 1024);
  EXPECT_EQ(inc, 16);
  ASSERT_TRUE(camsim_get_int(kMvs, 0, "PayloadSize", &v, nullptr, nullptr, nullptr));
  // The payload is computed from the current settings: 1024 columns by the 1080 rows of the
  // default height, at one byte per pixel in the default 8-bit format.
  EXPECT_EQ(v, 1024 * 1080);

  // A smaller sensor shrinks the maximum and the image with it.
  ASSERT_TRUE(camsim_set_int(kMvs, 0, "SensorWidth", 800));
  ASSERT_TRUE(camsim_get_int(kMvs, 0, "WidthMax", &v, nullptr, nullptr, nullptr));
  EXPECT_EQ(v, 800);
  ASSERT_TRUE(camsim_get_int(kMvs, 0, "Width", &v, nullptr, nullptr, nullptr));
  // Width drops from 1024 to the new maximum of 800, which also fits the range set above, since
  // 800 = 64 + 46 * 16.
  EXPECT_EQ(v, 800);

  ASSERT_TRUE(camsim_set_float_range(kMvs, 0, "Gain", 0.0, 12.0));
  double f = 0, fmax = 0;
  ASSERT_TRUE(camsim_get_float(kMvs, 0, "Gain", &f, nullptr, &fmax));
  EXPECT_EQ(fmax, 12.0);
  ASSERT_TRUE(camsim_set_float(kMvs, 0, "Gain", 7.5));
  ASSERT_TRUE(camsim_get_float(kMvs, 0, "Gain", &f, nullptr, nullptr));
  // An exact comparison is sound here because 7.5 has an exact binary form, so storing and reading
  // it back loses nothing.
  EXPECT_EQ(f, 7.5);

  int flag = 0;
  ASSERT_TRUE(camsim_set_bool(kMvs, 0, "ReverseY", 1));
  ASSERT_TRUE(camsim_get_bool(kMvs, 0, "ReverseY", &flag));
  EXPECT_EQ(flag, 1);

  // A pixel format the MVS backend's table does not name.
  ASSERT_TRUE(camsim_set_enum(kMvs, 0, "PixelFormat", "Mono12"));
  int64_t code = 0;
  char name[32];
  ASSERT_TRUE(camsim_get_enum(kMvs, 0, "PixelFormat", name, sizeof name, &code));
  EXPECT_STREQ(name, "Mono12");
  EXPECT_EQ(code, PixelType_Gvsp_Mono12);
  EXPECT_EQ(camsim_enum_entry_count(kMvs, 0, "TriggerSelector"), 1);
  int available = 0;
  ASSERT_TRUE(
      camsim_enum_entry(kMvs, 0, "TriggerSelector", 0, name, sizeof name, &code, &available));
  EXPECT_STREQ(name, "FrameBurstStart");
  EXPECT_EQ(code, 6);
  EXPECT_EQ(available, 1);

  char serial[64];
  ASSERT_TRUE(camsim_set_string(kMvs, 0, CAMSIM_MAP_DEVICE, "DeviceUserID", "dock-3"));
  ASSERT_TRUE(camsim_get_string(kMvs, 0, CAMSIM_MAP_DEVICE, "DeviceUserID", serial, sizeof serial));
  EXPECT_STREQ(serial, "dock-3");
  // Zero means that the command exists but has not been run. A node that is no command gives -1
  // instead, as the next test checks.
  EXPECT_EQ(camsim_command_count(kMvs, 0, "TriggerSoftware"), 0);
}

TEST(CamsimNodes, BadArgumentsAreRefusedQuietly) {
  camsim_reset(kSpin);
  const auto bad_sdk = static_cast<camsim_sdk>(7);
  int64_t v = 0;
  EXPECT_FALSE(camsim_get_int(kSpin, 0, nullptr, &v, nullptr, nullptr, nullptr));
  EXPECT_FALSE(camsim_get_int(kSpin, 3, "Width", &v, nullptr, nullptr, nullptr));
  EXPECT_FALSE(camsim_get_int(kSpin, 0, "Gain", &v, nullptr, nullptr, nullptr));  // a float
  EXPECT_FALSE(camsim_get_int(bad_sdk, 0, "Width", &v, nullptr, nullptr, nullptr));
  // The minimum of 10 is above the maximum of 5, so no value could satisfy the range and it is
  // refused as a whole.
  EXPECT_FALSE(camsim_set_int_range(kSpin, 0, "Width", 10, 5, 1));
  EXPECT_FALSE(camsim_set_float(kSpin, 0, "Gain", std::nan("")));
  EXPECT_FALSE(camsim_set_enum(kSpin, 0, "PixelFormat", "Mono16"));
  EXPECT_FALSE(camsim_set_enum(kSpin, 0, "PixelFormat", nullptr));
  EXPECT_FALSE(camsim_set_string(kSpin, 0, CAMSIM_MAP_DEVICE, "Width", "x"));
  // Both counting functions answer -1 for a node of the wrong type, which keeps 0 free as a
  // genuine count.
  EXPECT_EQ(camsim_enum_entry_count(kSpin, 0, "Width"), -1);
  EXPECT_EQ(camsim_command_count(kSpin, 0, "Width"), -1);
  EXPECT_FALSE(camsim_log_entry(kSpin, 12345, nullptr));
  EXPECT_EQ(camsim_call_count(kSpin, nullptr, nullptr), 0u);
  // These calls return nothing to check. The point is that a null function name and an unknown
  // bench are tolerated and the test gets past them.
  camsim_fail_call(kSpin, nullptr, nullptr, -1, 0, -1);
  camsim_reset(bad_sdk);
  EXPECT_EQ(camsim_camera_count(bad_sdk), 0);
}

// --- Frames ---

// The default MVS camera opened and grabbing.
class CamsimFrames : public ::testing::Test {
 protected:
  // The bench is reset and put on virtual time before the device is opened, so each test starts
  // from factory settings and its frame times and timeouts follow the simulated clock rather than
  // the real one.
  void SetUp() override {
    camsim_reset(kMvs);
    camsim_set_virtual_time(kMvs, 1);
    MV_CC_DEVICE_INFO_LIST list;
    ASSERT_EQ(MV_CC_EnumDevices(MV_USB_DEVICE, &list), MV_OK);
    ASSERT_EQ(MV_CC_CreateHandle(&handle_, list.pDeviceInfo[0]), MV_OK);
    ASSERT_EQ(MV_CC_OpenDevice(handle_, MV_ACCESS_Exclusive, 0), MV_OK);
  }
  // The tests end with the device still open and grabbing, so this also checks that destroying the
  // handle succeeds from that state.
  void TearDown() override { EXPECT_EQ(MV_CC_DestroyHandle(handle_), MV_OK); }

  // Stops a running acquisition before changing the settings and starts it again afterwards, so a
  // test can call it repeatedly. Each start numbers frames from 0 again, which is what lets
  // pictures in different formats be compared. A failed ASSERT leaves only this helper, and the
  // calling test carries on.
  void configure(int64_t width, int64_t height, unsigned format) {
    if (camsim_is_acquiring(kMvs, 0)) {
      ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
    }
    ASSERT_EQ(MV_CC_SetIntValue(handle_, "Width", static_cast<unsigned>(width)), MV_OK);
    ASSERT_EQ(MV_CC_SetIntValue(handle_, "Height", static_cast<unsigned>(height)), MV_OK);
    ASSERT_EQ(MV_CC_SetEnumValue(handle_, "PixelFormat", format), MV_OK);
    ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  }

  // The next frame's bytes.
  std::vector<unsigned char> frame(unsigned* number = nullptr) {
    // The payload size is read anew for each frame because it changes with width, height and pixel
    // format. EXPECT is used because the ASSERT macros need a function that returns void.
    MVCC_INTVALUE payload;
    EXPECT_EQ(MV_CC_GetIntValue(handle_, "PayloadSize", &payload), MV_OK);
    std::vector<unsigned char> data(payload.nCurValue);
    MV_FRAME_OUT_INFO_EX info;
    EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, data.data(), payload.nCurValue, &info, 1000),
              MV_OK);
    if (number != nullptr) *number = info.nFrameNum;
    return data;
  }

  void* handle_ = nullptr;
};

TEST_F(CamsimFrames, EveryFormatSamplesTheSameColourPicture) {
  const int w = 96, h = 64;
  configure(w, h, PixelType_Gvsp_RGB8_Packed);
  const std::vector<unsigned char> rgb = frame();  // frame 0, like each below
  // Reads the reference picture, whose rows are packed without padding; c is 0 for red, 1 for
  // green and 2 for blue.
  auto channel = [&](int x, int y, int c) { return rgb[(y * w + x) * 3 + c]; };

  struct Bayer {
    unsigned format;
    const char* layout;  // channels of the 2 x 2 tile, row by row
  };
  for (const Bayer b :
       {Bayer{PixelType_Gvsp_BayerRG8, "RGGB"}, Bayer{PixelType_Gvsp_BayerGR8, "GRBG"},
        Bayer{PixelType_Gvsp_BayerGB8, "GBRG"}, Bayer{PixelType_Gvsp_BayerBG8, "BGGR"}}) {
    SCOPED_TRACE(b.layout);
    configure(w, h, b.format);
    const std::vector<unsigned char> raw = frame();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The low bits of y and x pick one of the tile's four sites. For x = 3, y = 2 in "GRBG"
        // the index is 0 * 2 + 1 = 1, an 'R', so the raw byte must equal the red channel there.
        const char site = b.layout[(y & 1) * 2 + (x & 1)];
        const int c = site == 'R' ? 0 : site == 'G' ? 1 : 2;
        ASSERT_EQ(raw[y * w + x], channel(x, y, c)) << x << "," << y;
      }
    }
  }

  configure(w, h, PixelType_Gvsp_BGR8_Packed);
  const std::vector<unsigned char> bgr = frame();
  configure(w, h, PixelType_Gvsp_Mono8);
  const std::vector<unsigned char> mono = frame();
  for (int i = 0; i < w * h; ++i) {
    ASSERT_EQ(bgr[i * 3], rgb[i * 3 + 2]);
    // The weights add up to 256, so the shift by 8 brings the sum back to 0..255: white gives 255
    // * 256 >> 8 = 255. The shift truncates, so a rounding conversion would differ by one in
    // places.
    ASSERT_EQ(mono[i], (77 * rgb[i * 3] + 150 * rgb[i * 3 + 1] + 29 * rgb[i * 3 + 2]) >> 8);
  }

  // UYVY in studio range: the grey bar on the left has neutral chroma.
  configure(w, h, PixelType_Gvsp_YUV422_Packed);
  const std::vector<unsigned char> uyvy = frame();
  // The bottom row is clear of the frame counter, and x0 is even so that the pixel starts a U Y V
  // Y group: its first byte is U and its second is its own luma.
  const int y0 = h - 1, x0 = 20;
  const int grey = channel(x0, y0, 0);
  ASSERT_EQ(grey, channel(x0, y0, 1));
  ASSERT_EQ(grey, channel(x0, y0, 2));
  // Full range is squeezed into 16..235 with rounding. A grey of 255 gives (56100 + 128) >> 8 =
  // 219, hence 235, and a grey of 0 gives 16.
  EXPECT_EQ(uyvy[(y0 * w + x0) * 2 + 1], 16 + ((220 * grey + 128) >> 8));
  EXPECT_EQ(uyvy[(y0 * w + x0) * 2], 128);
}

TEST_F(CamsimFrames, ThePictureMovesAndTheCounterCounts) {
  configure(320, 240, PixelType_Gvsp_Mono8);
  unsigned n0 = 0, n1 = 0;
  const std::vector<unsigned char> a = frame(&n0);
  const std::vector<unsigned char> b = frame(&n1);
  EXPECT_EQ(n1, n0 + 1);
  // Compares a rectangle of the two frames, with x1 and y1 excluded; the stride of 320 is the
  // width configured above.
  auto region_differs = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (a[y * 320 + x] != b[y * 320 + x]) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(region_differs(0, 320, 100, 240));  // the bars
  // The counter's box spans rows 2 to 19 with digits 12 pixels apart from
  // x = 4: "000000" becomes "000001", only the last digit changes.
  EXPECT_FALSE(region_differs(2, 64, 2, 20));
  // The sixth digit starts at 4 + 5 * 12 = 64 and ends before 76, while the check above covers the
  // first five. This relies on the frames being 0 and 1, as a step from 9 to 10 would change two
  // digits.
  EXPECT_TRUE(region_differs(64, 76, 2, 20));
}

TEST_F(CamsimFrames, RegionReverseAndGainShowInThePicture) {
  const int w = 320, h = 240;
  // The reference is twice as wide as the later pictures, so it holds the columns that the shifted
  // region reaches, and its rows are 2 * w apart in the checks below.
  configure(w * 2, h, PixelType_Gvsp_Mono8);
  const std::vector<unsigned char> full = frame();

  configure(w, h, PixelType_Gvsp_Mono8);
  // configure() leaves the camera grabbing, so it is stopped again to set the offset. The restart
  // also makes the next picture frame 0, the same moment as the reference.
  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "OffsetX", 64), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  const std::vector<unsigned char> roi = frame();

  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "OffsetX", 0), MV_OK);
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "ReverseX", true), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  const std::vector<unsigned char> mirrored = frame();

  for (int y = 40; y < h; ++y) {  // below the counter
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(roi[y * w + x], full[y * 2 * w + x + 64]) << x << "," << y;
      // The mirror works within the region, not across the sensor: column 0 of the mirrored
      // picture is column 319 of the reference.
      ASSERT_EQ(mirrored[y * w + x], full[y * 2 * w + (w - 1 - x)]) << x << "," << y;
    }
  }

  // Over the dark bars on the right, gain brightens what is not black.
  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "ReverseX", false), MV_OK);
  // The region still fits the factory width, as 1000 + 320 = 1320 is below 1440.
  ASSERT_EQ(MV_CC_SetIntValue(handle_, "OffsetX", 1000), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  const std::vector<unsigned char> dark = frame();
  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  ASSERT_EQ(MV_CC_SetFloatValue(handle_, "Gain", 12.0f), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  const std::vector<unsigned char> bright = frame();
  int brighter = 0;
  for (int i = 40 * w; i < w * h; ++i) {
    // Both pictures are frame 0 of their own acquisition at the same offset, so they compare pixel
    // by pixel. Equality is allowed because black stays black under gain.
    ASSERT_GE(bright[i], dark[i]);
    if (dark[i] == 0) {
      ASSERT_EQ(bright[i], 0);
    }
    brighter += bright[i] > dark[i];
  }
  // At least a quarter of the pixels below the counter have to brighten: more than 320 * 200 / 4 =
  // 16000 of 64000. Without this, a gain with no effect would pass the loop.
  EXPECT_GT(brighter, w * (h - 40) / 4);
}

TEST_F(CamsimFrames, AnIdleApplicationFindsTheNewestBuffers) {
  ASSERT_EQ(MV_CC_SetBoolValue(handle_, "AcquisitionFrameRateEnable", true), MV_OK);
  ASSERT_EQ(MV_CC_SetFloatValue(handle_, "AcquisitionFrameRate", 50.0f), MV_OK);
  configure(64, 64, PixelType_Gvsp_Mono8);
  // At 50 frames per second a frame falls due every 20 ms, so one second makes frames 0 to 49.
  // Time must be advanced after configure(), which starts the grabbing.
  camsim_advance_time_us(kMvs, 1000000);  // 50 frames go by unfetched
  const int64_t now = camsim_now_us(kMvs);
  unsigned n = 0;
  frame(&n);
  // The eight kept frames are 42 to 49 and the oldest of them is handed out first.
  EXPECT_EQ(n, 42u);                    // the camera kept its last eight
  EXPECT_EQ(camsim_now_us(kMvs), now);  // and had it ready
}

TEST_F(CamsimFrames, ExtremeDelaysAndClocksNeitherWrapNorHang) {
  configure(64, 64, PixelType_Gvsp_Mono8);
  ASSERT_TRUE(camsim_set_frame_delay(kMvs, 0, INT64_MAX, 1));
  std::vector<unsigned char> block(64 * 64);
  MV_FRAME_OUT_INFO_EX info;
  // The delayed frame lies beyond even the longest timeout, so the call has to give up with
  // MV_E_NODATA instead of overflowing its deadline or waiting for real. The 4096 is the size of
  // the 64 * 64 block.
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, block.data(), 4096, &info, 0xFFFFFFFFu),
            static_cast<int>(MV_E_NODATA));
  camsim_advance_time_us(kMvs, INT64_MAX);
  // The clock stops at its maximum instead of wrapping to a negative time, whatever it read before
  // the advance.
  EXPECT_EQ(camsim_now_us(kMvs), INT64_MAX);
  // With the clock at its end the delayed frame is due at last, so the same acquisition now
  // delivers it.
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, block.data(), 4096, &info, 2000), MV_OK);
  // Triggered with no trigger: nothing can come while the clock stands still.
  ASSERT_EQ(MV_CC_StopGrabbing(handle_), MV_OK);
  ASSERT_EQ(MV_CC_SetEnumValue(handle_, "TriggerMode", 1), MV_OK);
  ASSERT_EQ(MV_CC_StartGrabbing(handle_), MV_OK);
  // The clock already stands at its maximum and cannot move on to a deadline, so the wait must
  // notice that no progress is possible and return.
  EXPECT_EQ(MV_CC_GetOneFrameTimeout(handle_, block.data(), 4096, &info, 0xFFFFFFFFu),
            static_cast<int>(MV_E_NODATA));
}

}  // namespace
