// The Spinnaker stand-in through its C API, as the flircamsrc backend uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SpinnakerC.h"
#include "camsim.h"

namespace {

// Drives the simulated Spinnaker SDK through its C calls and checks the return codes, node values,
// images and clock readings that come back. The simulator's state is global to kSpin, so each test
// starts with camsim_reset, directly or through the SpinCamera fixture. The camsim_ calls arrange
// a situation or inspect it from outside, while the spin calls act as a client would. The order
// the tests follow is system, list, camera, initialisation, node map, acquisition, and then
// release in reverse. Live handles and outstanding images are counted to show that nothing leaked.
constexpr camsim_sdk kSpin = CAMSIM_SPINNAKER;
constexpr spinError kOk = SPINNAKER_ERR_SUCCESS;

// The codes a user reads are the real SDK's.
static_assert(SPINNAKER_ERR_ERROR == -1001 && SPINNAKER_ERR_NOT_INITIALIZED == -1002 &&
                  SPINNAKER_ERR_RESOURCE_IN_USE == -1004 && SPINNAKER_ERR_ACCESS_DENIED == -1005 &&
                  SPINNAKER_ERR_INVALID_HANDLE == -1006 && SPINNAKER_ERR_INVALID_ID == -1007 &&
                  SPINNAKER_ERR_INVALID_PARAMETER == -1009 && SPINNAKER_ERR_IO == -1010 &&
                  SPINNAKER_ERR_TIMEOUT == -1011 && SPINNAKER_ERR_NOT_AVAILABLE == -1014 &&
                  SPINNAKER_ERR_BUFFER_TOO_SMALL == -1016 &&
                  SPINNAKER_ERR_GENICAM_OUT_OF_RANGE == -2002,
              "Spinnaker error codes");
static_assert(SPINNAKER_IMAGE_STATUS_NO_ERROR == 0 && SPINNAKER_IMAGE_STATUS_DATA_INCOMPLETE == 9,
              "Spinnaker image status");

// Works with any call of this shape, such as spinNodeGetName, spinNodeToString or
// spinEnumerationEntryGetSymbolic. len carries the buffer's capacity in. A failed call becomes the
// text "<error>", so it shows up in the caller's comparison instead of stopping the test.
std::string text_of(spinError (*fn)(spinNodeHandle, char*, size_t*), spinNodeHandle node) {
  char buf[256];
  size_t len = sizeof buf;
  return fn(node, buf, &len) == kOk ? std::string(buf) : std::string("<error>");
}

// Name -> value of every readable feature of a TL map's "DeviceInformation".
std::map<std::string, std::string> device_information(spinNodeMapHandle tl) {
  std::map<std::string, std::string> out;
  spinNodeHandle category = nullptr;
  // A map without the category gives an empty result and no test failure, so callers can test for
  // empty() themselves.
  if (spinNodeMapGetNode(tl, "DeviceInformation", &category) != kOk) return out;
  size_t n = 0;
  EXPECT_EQ(spinCategoryGetNumFeatures(category, &n), kOk);
  for (size_t i = 0; i < n; ++i) {
    spinNodeHandle feature = nullptr;
    EXPECT_EQ(spinCategoryGetFeatureByIndex(category, i, &feature), kOk);
    // A feature whose value cannot be read still gets an entry, holding "<error>".
    out[text_of(spinNodeGetName, feature)] = text_of(spinNodeToString, feature);
  }
  return out;
}

// Camera 0 taken out of a fresh list, the list given back, as the backend
// connects.
spinCamera first_camera(spinSystem system) {
  spinCameraList list = nullptr;
  spinCamera camera = nullptr;
  EXPECT_EQ(spinCameraListCreateEmpty(&list), kOk);
  EXPECT_EQ(spinSystemGetCameras(system, list), kOk);
  EXPECT_EQ(spinCameraListGet(list, 0, &camera), kOk);
  // The camera handle outlives the list it came from: clearing and destroying the list leaves it
  // usable. The caller owns it and must pass it to spinCameraRelease, or the system cannot be
  // released.
  EXPECT_EQ(spinCameraListClear(list), kOk);
  EXPECT_EQ(spinCameraListDestroy(list), kOk);
  return camera;
}

// The default camera, initialised, as the backend holds it after connecting.
class SpinCamera : public ::testing::Test {
 protected:
  // The order matters. The reset comes first because it invalidates every handle, and
  // spinCameraInit must precede spinCameraGetNodeMap, which fails with NOT_INITIALIZED on a camera
  // that is not initialised. The TL map has no such need and is fetched earlier.
  void SetUp() override {
    camsim_reset(kSpin);
    // On virtual time a wait moves the simulator's clock forward instead of blocking, so time-outs
    // cost no real time and elapsed times can be compared exactly.
    camsim_set_virtual_time(kSpin, 1);
    camsim_set_call_log(kSpin, 1);
    ASSERT_EQ(spinSystemGetInstance(&system_), kOk);
    camera_ = first_camera(system_);
    // first_camera only uses EXPECT, so a failure in there does not stop the test. This check
    // does, before a null camera is used.
    ASSERT_NE(camera_, nullptr);
    ASSERT_EQ(spinCameraGetTLDeviceNodeMap(camera_, &tl_), kOk);
    ASSERT_EQ(spinCameraInit(camera_), kOk);
    ASSERT_EQ(spinCameraGetNodeMap(camera_, &map_), kOk);
  }

  // Uses EXPECT throughout so that a failed step does not skip the later ones. The camera must go
  // before the system, which refuses its last release while a camera is held. Several tests leave
  // acquisition running or the camera unplugged, so these calls are expected to succeed in those
  // states too.
  void TearDown() override {
    EXPECT_EQ(spinCameraDeInit(camera_), kOk);
    EXPECT_EQ(spinCameraRelease(camera_), kOk);
    EXPECT_EQ(spinSystemReleaseInstance(system_), kOk);
    // A handle that a test forgot to give back fails here, in the test that leaked it.
    EXPECT_EQ(camsim_live_handles(kSpin), 0);
  }

  // Looks only in the camera's own map, not the TL map. A failed lookup is reported by name and
  // returns null, and the test goes on. Each use is a real spinNodeMapGetNode call, so it also
  // adds a line to the call log.
  spinNodeHandle node(const char* name) {
    spinNodeHandle n = nullptr;
    EXPECT_EQ(spinNodeMapGetNode(map_, name, &n), kOk) << name;
    return n;
  }

  // Selects an entry by going from its name to its node, then to its integer value, and writing
  // that value to the feature. The first error ends the chain and is returned, so a test can tell
  // an unknown name (INVALID_ID from the lookup) from a refused write (ACCESS_DENIED or
  // NOT_AVAILABLE from the last call). The feature is looked up twice, which the log test counts
  // on.
  spinError set_entry(const char* feature, const char* entry) {
    spinNodeHandle e = nullptr;
    int64_t value = 0;
    spinError err = spinEnumerationGetEntryByName(node(feature), entry, &e);
    if (err == kOk) err = spinEnumerationEntryGetIntValue(e, &value);
    if (err == kOk) err = spinEnumerationSetIntValue(node(feature), value);
    return err;
  }

  std::string current_entry(const char* feature) {
    spinNodeHandle e = nullptr;
    EXPECT_EQ(spinEnumerationGetCurrentEntry(node(feature), &e), kOk);
    return text_of(spinEnumerationEntryGetSymbolic, e);
  }

  int64_t get_int(const char* name) {
    // Starts at -1 so that a failed read is not mistaken for a plausible zero.
    int64_t v = -1;
    EXPECT_EQ(spinIntegerGetValue(node(name), &v), kOk) << name;
    return v;
  }

  double get_float(const char* name) {
    double v = -1;
    EXPECT_EQ(spinFloatGetValue(node(name), &v), kOk) << name;
    return v;
  }

  // fn is one of the spinNodeIs... queries. A failed query is reported and counts as false.
  bool flag(spinError (*fn)(spinNodeHandle, bool8_t*), const char* name) {
    bool8_t v = 0;
    EXPECT_EQ(fn(node(name), &v), kOk) << name;
    return v != 0;
  }

  spinSystem system_ = nullptr;
  spinCamera camera_ = nullptr;
  // Valid once the camera is initialised. After spinCameraDeInit, reads through its nodes fail
  // until the next spinCameraInit.
  spinNodeMapHandle map_ = nullptr;
  // Readable whether or not the camera is initialised.
  spinNodeMapHandle tl_ = nullptr;
};

// --- Enumeration and the system ---

TEST(SpinnakerEnumeration, DefaultBenchHasOneUsb3CameraWithDeviceInformation) {
  camsim_reset(kSpin);
  spinSystem system = nullptr;
  ASSERT_EQ(spinSystemGetInstance(&system), kOk);
  spinLibraryVersion version{};
  EXPECT_EQ(spinSystemGetLibraryVersion(system, &version), kOk);
  EXPECT_GT(version.major, 0u);
  spinCameraList list = nullptr;
  ASSERT_EQ(spinCameraListCreateEmpty(&list), kOk);
  ASSERT_EQ(spinSystemGetCameras(system, list), kOk);
  size_t count = 0;
  ASSERT_EQ(spinCameraListGetSize(list, &count), kOk);
  ASSERT_EQ(count, 1u);

  // The device listing reads the TL map of a camera that is never initialised.
  spinCamera camera = nullptr;
  ASSERT_EQ(spinCameraListGet(list, 0, &camera), kOk);
  spinNodeMapHandle tl = nullptr;
  ASSERT_EQ(spinCameraGetTLDeviceNodeMap(camera, &tl), kOk);
  // The expected serial and version come from the simulator's own record of camera 0, so the test
  // does not repeat them as literals.
  camsim_device_info info{};
  ASSERT_TRUE(camsim_camera_info(kSpin, 0, &info));
  // at() throws when a field is missing, which fails the test with no separate check for presence.
  const auto fields = device_information(tl);
  EXPECT_EQ(fields.at("DeviceVendorName"), "FLIR");
  EXPECT_EQ(fields.at("DeviceModelName"), "Blackfly S BFS-U3-16S2C");
  EXPECT_EQ(fields.at("DeviceSerialNumber"), info.serial);
  EXPECT_EQ(fields.at("DeviceVersion"), info.version);
  EXPECT_EQ(fields.at("DeviceType"), "USB3Vision");
  EXPECT_EQ(fields.count("GevDeviceIPAddress"), 0u);  // absent on USB3
  // De-initialising a camera that was never initialised counts as success.
  EXPECT_EQ(spinCameraDeInit(camera), kOk);
  EXPECT_EQ(spinCameraRelease(camera), kOk);

  EXPECT_EQ(spinCameraListClear(list), kOk);
  EXPECT_EQ(spinCameraListDestroy(list), kOk);
  EXPECT_EQ(spinSystemReleaseInstance(system), kOk);
  EXPECT_EQ(camsim_live_handles(kSpin), 0);
}

TEST(SpinnakerEnumeration, ListHoldsThePluggedCamerasInOrder) {
  struct Case {
    int cameras;
  };
  for (const Case c : {Case{0}, Case{2}, Case{3}}) {
    SCOPED_TRACE(c.cameras);
    camsim_reset(kSpin);
    // The reset puts the default camera back, so it is removed first and the list then holds
    // exactly c.cameras devices, including none at all.
    camsim_remove_all_cameras(kSpin);
    for (int i = 0; i < c.cameras; ++i) camsim_add_camera(kSpin, CAMSIM_USB3, nullptr);
    spinSystem system = nullptr;
    spinCameraList list = nullptr;
    ASSERT_EQ(spinSystemGetInstance(&system), kOk);
    ASSERT_EQ(spinCameraListCreateEmpty(&list), kOk);
    ASSERT_EQ(spinSystemGetCameras(system, list), kOk);
    // Starts at a value no case expects, so the case with zero cameras cannot pass on an untouched
    // variable.
    size_t count = 99;
    ASSERT_EQ(spinCameraListGetSize(list, &count), kOk);
    EXPECT_EQ(count, static_cast<size_t>(c.cameras));
    for (int i = 0; i < c.cameras; ++i) {
      spinCamera camera = nullptr;
      spinNodeMapHandle tl = nullptr;
      ASSERT_EQ(spinCameraListGet(list, static_cast<size_t>(i), &camera), kOk);
      ASSERT_EQ(spinCameraGetTLDeviceNodeMap(camera, &tl), kOk);
      camsim_device_info info{};
      // Index i in the list must be the i-th camera plugged in, which the matching serial numbers
      // show.
      camsim_camera_info(kSpin, i, &info);
      EXPECT_EQ(device_information(tl).at("DeviceSerialNumber"), info.serial);
      EXPECT_EQ(spinCameraRelease(camera), kOk);
    }
    spinCamera none = nullptr;
    // The index equal to the count is the first one past the end: 0, 2 or 3 here. It must be
    // refused and leave the out argument as it was.
    EXPECT_EQ(spinCameraListGet(list, static_cast<size_t>(c.cameras), &none),
              SPINNAKER_ERR_INVALID_PARAMETER);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(spinCameraListClear(list), kOk);
    EXPECT_EQ(spinCameraListDestroy(list), kOk);
    EXPECT_EQ(spinSystemReleaseInstance(system), kOk);
  }
}

TEST(SpinnakerSystem, IsOneCountedInstanceThatCannotGoWhileCamerasAreHeld) {
  camsim_reset(kSpin);
  spinSystem a = nullptr, b = nullptr;
  ASSERT_EQ(spinSystemGetInstance(&a), kOk);
  ASSERT_EQ(spinSystemGetInstance(&b), kOk);
  // Both calls return the same handle, but each adds a reference that needs its own release.
  EXPECT_EQ(a, b);
  spinCamera camera = first_camera(a);

  EXPECT_EQ(spinSystemReleaseInstance(b), kOk);  // one reference left
  // This would drop the last reference, but the camera is still held. The refusal does not consume
  // the reference: the same call succeeds once the camera has been released.
  EXPECT_EQ(spinSystemReleaseInstance(a), SPINNAKER_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(spinCameraRelease(camera), kOk);
  EXPECT_EQ(spinSystemReleaseInstance(a), kOk);
  // The count has reached zero, so the old handle is now unknown and no longer merely busy.
  EXPECT_EQ(spinSystemReleaseInstance(a), SPINNAKER_ERR_INVALID_HANDLE);
}

// --- Nodes ---

TEST_F(SpinCamera, NodesReportTheirTypeAndAccess) {
  struct Case {
    const char* name;
    spinNodeType type;
    bool readable, writable;
  };
  // Covers each node type once, plus a second integer that is read-only. A command can be written
  // but not read. Gain starts read-only because its automatic mode is on, not because of its type.
  const Case cases[] = {
      {"Width", IntegerNode, true, true},
      {"WidthMax", IntegerNode, true, false},
      {"Gain", FloatNode, true, false},  // GainAuto is "Continuous"
      {"ReverseX", BooleanNode, true, true},
      {"PixelFormat", EnumerationNode, true, true},
      {"TriggerSoftware", CommandNode, false, true},
      {"DeviceSerialNumber", StringNode, true, false},
      {"AnalogControl", CategoryNode, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spinNodeType type = UnknownNode;
    ASSERT_EQ(spinNodeGetType(node(c.name), &type), kOk);
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(flag(spinNodeIsAvailable, c.name));
    EXPECT_EQ(flag(spinNodeIsReadable, c.name), c.readable);
    EXPECT_EQ(flag(spinNodeIsWritable, c.name), c.writable);
  }
  spinNodeHandle missing = nullptr;
  EXPECT_EQ(spinNodeMapGetNode(map_, "NoSuchFeature", &missing), SPINNAKER_ERR_INVALID_ID);
  // This spelling is hidden on the default camera. The firmware test below makes it present and
  // hides the one without the final "d".
  EXPECT_EQ(spinNodeMapGetNode(map_, "AcquisitionFrameRateEnabled", &missing),
            SPINNAKER_ERR_INVALID_ID);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(SpinCamera, IntegerWritesStayWithinTheBoundsOfTheRegion) {
  int64_t min = 0, max = 0;
  ASSERT_EQ(spinIntegerGetMax(node("Width"), &max), kOk);
  ASSERT_EQ(spinIntegerGetMin(node("Width"), &min), kOk);
  EXPECT_EQ(max, 1440);
  EXPECT_EQ(min, 32);
  // 1448 is a valid step, being 32 + 177 * 8, so only the maximum of 1440 can refuse it. The old
  // value must survive the refusal.
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 1448), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  EXPECT_EQ(get_int("Width"), 1440);
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 1440), kOk);
  // Steps count from the minimum of 32: 1001 - 32 = 969 is not a multiple of 8, while 1000 - 32 =
  // 968 = 121 * 8 is.
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 1001),
            SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);  // increment 8
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 1000), kOk);

  // Width and OffsetX share the sensor's width.
  ASSERT_EQ(spinIntegerGetMax(node("OffsetX"), &max), kOk);
  // What the region leaves free: 1440 - 1000 = 440. Once the offset takes those 440 columns, the
  // maximum of Width falls in turn from 1440 to 1000.
  EXPECT_EQ(max, 440);
  EXPECT_EQ(spinIntegerSetValue(node("OffsetX"), 440), kOk);
  ASSERT_EQ(spinIntegerGetMax(node("Width"), &max), kOk);
  EXPECT_EQ(max, 1000);
  // The payload follows the new width at one byte per pixel, giving 1,080,000 bytes, and does not
  // depend on the offset.
  EXPECT_EQ(get_int("PayloadSize"), 1000 * 1080);  // BayerRG8
}

TEST_F(SpinCamera, BinningKeepsTheFieldOfView) {
  EXPECT_EQ(set_entry("BinningSelector", "All"), kOk);
  EXPECT_EQ(spinIntegerSetValue(node("BinningHorizontal"), 2), kOk);
  EXPECT_EQ(spinIntegerSetValue(node("BinningVertical"), 4), kOk);
  // A refused factor leaves the previous one in force, as the height of 270 below shows.
  EXPECT_EQ(spinIntegerSetValue(node("BinningVertical"), 5), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  // The region shrinks with the binning without being written: 1440 / 2 = 720 columns and 1080 / 4
  // = 270 rows. Width and Height drop together with their maxima, so the whole sensor stays in
  // view.
  EXPECT_EQ(get_int("WidthMax"), 720);
  EXPECT_EQ(get_int("Width"), 720);
  EXPECT_EQ(get_int("HeightMax"), 270);
  EXPECT_EQ(get_int("Height"), 270);
}

TEST_F(SpinCamera, FloatWritesNeedTheirAutoModeOffAndStayInRange) {
  // GainAuto starts as "Continuous", and while it runs the camera owns the value. The write is
  // refused for access even though 10.0 is within range.
  EXPECT_EQ(spinFloatSetValue(node("Gain"), 10.0), SPINNAKER_ERR_ACCESS_DENIED);
  ASSERT_EQ(set_entry("GainAuto", "Off"), kOk);
  double max = 0;
  ASSERT_EQ(spinFloatGetMax(node("Gain"), &max), kOk);
  EXPECT_EQ(max, 47.0);
  EXPECT_EQ(spinFloatSetValue(node("Gain"), 47.5), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  // NaN compares false with both bounds, so a plain "below minimum or above maximum" test would
  // let it through. It has to be refused explicitly.
  EXPECT_EQ(spinFloatSetValue(node("Gain"), std::nan("")), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  // The maximum itself is allowed. 47.0 is exact in binary, so the value can be compared for
  // equality when read back.
  EXPECT_EQ(spinFloatSetValue(node("Gain"), 47.0), kOk);
  EXPECT_EQ(get_float("Gain"), 47.0);

  // Gamma needs GammaEnable.
  EXPECT_EQ(spinFloatSetValue(node("Gamma"), 0.8), SPINNAKER_ERR_ACCESS_DENIED);
  EXPECT_EQ(spinBooleanSetValue(node("GammaEnable"), 1), kOk);
  EXPECT_EQ(spinFloatSetValue(node("Gamma"), 0.8), kOk);
}

TEST_F(SpinCamera, EnumerationListsEveryEntryAndSelectsOnlyAvailableOnes) {
  spinNodeHandle format = node("PixelFormat");
  size_t n = 0;
  ASSERT_EQ(spinEnumerationGetNumEntries(format, &n), kOk);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    spinNodeHandle e = nullptr;
    ASSERT_EQ(spinEnumerationGetEntryByIndex(format, i, &e), kOk);
    names.push_back(text_of(spinEnumerationEntryGetSymbolic, e));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Mono8", "BayerRG8", "BayerGR8", "BayerGB8", "BayerBG8",
                                      "RGB8Packed", "BGR8", "YUV422Packed", "YCbCr422_8"}));
  EXPECT_EQ(current_entry("PixelFormat"), "BayerRG8");

  spinNodeHandle entry = nullptr;
  EXPECT_EQ(spinEnumerationGetEntryByName(format, "Mono16", &entry), SPINNAKER_ERR_INVALID_ID);
  // Takes the entry out of use without taking it off the list: the lookup by name still succeeds,
  // and only the availability query and the write reveal the difference. A name that never
  // existed, like "Mono16", already fails at the lookup.
  ASSERT_TRUE(camsim_set_enum_entry_available(kSpin, 0, "PixelFormat", "BGR8", 0));
  ASSERT_EQ(spinEnumerationGetEntryByName(format, "BGR8", &entry), kOk);
  // Both start true, so the checks below fail if a query leaves its out argument alone.
  bool8_t available = 1, readable = 1;
  EXPECT_EQ(spinNodeIsAvailable(entry, &available), kOk);
  EXPECT_EQ(spinNodeIsReadable(entry, &readable), kOk);
  EXPECT_FALSE(available);
  EXPECT_FALSE(readable);
  // An entry has two names: the node name, prefixed with its feature, and the short symbolic one
  // that lookups use.
  EXPECT_EQ(text_of(spinNodeGetName, entry), "EnumEntry_PixelFormat_BGR8");
  EXPECT_EQ(set_entry("PixelFormat", "BGR8"), SPINNAKER_ERR_NOT_AVAILABLE);
  // No entry carries this value, which gives a range error, unlike the entry above that exists but
  // is unavailable.
  EXPECT_EQ(spinEnumerationSetIntValue(format, 12345), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);

  EXPECT_EQ(set_entry("PixelFormat", "RGB8Packed"), kOk);
  EXPECT_EQ(current_entry("PixelFormat"), "RGB8Packed");
  EXPECT_EQ(text_of(spinNodeToString, format), "RGB8Packed");
  // Three bytes per pixel over the full sensor: 4,665,600 bytes.
  EXPECT_EQ(get_int("PayloadSize"), 1440 * 1080 * 3);
}

TEST_F(SpinCamera, OlderFirmwareNamesTheFrameRateSwitchEnabled) {
  // An access of 0 removes the node altogether, so its lookup fails with INVALID_ID, not with an
  // access error.
  ASSERT_TRUE(camsim_set_node_access(kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionFrameRateEnable", 0));
  ASSERT_TRUE(camsim_set_node_access(
      kSpin, 0, CAMSIM_MAP_DEVICE, "AcquisitionFrameRateEnabled",
      CAMSIM_PRESENT | CAMSIM_AVAILABLE | CAMSIM_READABLE | CAMSIM_WRITABLE));
  spinNodeHandle n = nullptr;
  EXPECT_EQ(spinNodeMapGetNode(map_, "AcquisitionFrameRateEnable", &n), SPINNAKER_ERR_INVALID_ID);
  // The rate stays locked until the switch is turned on, and that works the same under the
  // switch's other name.
  EXPECT_EQ(spinFloatSetValue(node("AcquisitionFrameRate"), 30.0), SPINNAKER_ERR_ACCESS_DENIED);
  EXPECT_EQ(spinBooleanSetValue(node("AcquisitionFrameRateEnabled"), 1), kOk);
  EXPECT_EQ(spinFloatSetValue(node("AcquisitionFrameRate"), 30.0), kOk);
  EXPECT_EQ(get_float("AcquisitionResultingFrameRate"), 30.0);

  // Above the maximum the rate is refused; the resulting rate still reads.
  double max = 0;
  ASSERT_EQ(spinFloatGetMax(node("AcquisitionFrameRate"), &max), kOk);
  EXPECT_EQ(max, 226.0);  // 1440 x 1080 on the sensor's readout
  // 227 is refused and changes nothing, so the resulting rate stays at the 30 set before.
  EXPECT_EQ(spinFloatSetValue(node("AcquisitionFrameRate"), max + 1),
            SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  EXPECT_EQ(get_float("AcquisitionResultingFrameRate"), 30.0);
}

TEST_F(SpinCamera, StreamingLocksTheImageFormatButNotTheOffsets) {
  // Leaves 1440 - 1280 = 160 columns free, which makes the offset of 160 written during streaming
  // the largest one allowed.
  ASSERT_EQ(spinIntegerSetValue(node("Width"), 1280), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  // A second start is refused without disturbing the running acquisition, since the format is
  // still locked afterwards.
  EXPECT_EQ(spinCameraBeginAcquisition(camera_), SPINNAKER_ERR_RESOURCE_IN_USE);
  EXPECT_FALSE(flag(spinNodeIsWritable, "Width"));
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 640), SPINNAKER_ERR_ACCESS_DENIED);
  EXPECT_EQ(set_entry("PixelFormat", "Mono8"), SPINNAKER_ERR_ACCESS_DENIED);
  EXPECT_EQ(spinIntegerSetValue(node("OffsetX"), 160), kOk);
  ASSERT_EQ(spinCameraEndAcquisition(camera_), kOk);
  EXPECT_EQ(spinCameraEndAcquisition(camera_), SPINNAKER_ERR_NOT_INITIALIZED);
  EXPECT_EQ(spinIntegerSetValue(node("Width"), 640), kOk);
}

TEST_F(SpinCamera, AcquisitionStopFailsWhenNothingIsAcquiring) {
  EXPECT_EQ(spinCommandExecute(node("AcquisitionStop")), SPINNAKER_ERR_NOT_INITIALIZED);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  // The command node ends an acquisition that spinCameraBeginAcquisition started, with no call to
  // spinCameraEndAcquisition.
  EXPECT_EQ(spinCommandExecute(node("AcquisitionStop")), kOk);
  EXPECT_FALSE(camsim_is_acquiring(kSpin, 0));
}

TEST_F(SpinCamera, GenICamNodesNeedAnInitialisedCamera) {
  // Fetched before the camera is de-initialised and used again after it is initialised. The handle
  // survives the gap, and only reads in between fail.
  spinNodeHandle width = node("Width");
  ASSERT_EQ(spinCameraDeInit(camera_), kOk);
  int64_t v = 0;
  EXPECT_EQ(spinIntegerGetValue(width, &v), SPINNAKER_ERR_NOT_INITIALIZED);
  spinNodeMapHandle map = nullptr;
  EXPECT_EQ(spinCameraGetNodeMap(camera_, &map), SPINNAKER_ERR_NOT_INITIALIZED);
  EXPECT_FALSE(device_information(tl_).empty());
  ASSERT_EQ(spinCameraInit(camera_), kOk);
  EXPECT_EQ(spinIntegerGetValue(width, &v), kOk);
}

TEST_F(SpinCamera, TextCallsReportTheLengthAndRefuseToOverflow) {
  spinNodeHandle serial = nullptr;
  ASSERT_EQ(spinNodeMapGetNode(tl_, "DeviceSerialNumber", &serial), kOk);
  size_t len = 0;
  // With a null buffer the call only reports the size needed, and it counts the terminator.
  ASSERT_EQ(spinStringGetValue(serial, nullptr, &len), kOk);
  EXPECT_EQ(len, 9u);  // eight digits and the terminator
  // One byte longer than the length passed below, so the last 'x' is a guard that must still be
  // there after the call.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  len = 4;
  EXPECT_EQ(spinStringGetValue(serial, small, &len), SPINNAKER_ERR_BUFFER_TOO_SMALL);
  // With room for four bytes, three characters and a terminator are written, so even a refused
  // call leaves a proper string.
  EXPECT_EQ(std::string(small), "212");
  EXPECT_EQ(small[4], 'x');
  EXPECT_EQ(spinStringGetValue(serial, small, nullptr), SPINNAKER_ERR_INVALID_PARAMETER);
}

// --- Acquisition ---

TEST_F(SpinCamera, ImagesCarryTheConfiguredSizeAndFormat) {
  struct Case {
    const char* format;
    size_t bytes_per_pixel;
  };
  // The size and format can be written again on each pass because the pass before ended its
  // acquisition; while streaming they are locked.
  for (const Case c : {Case{"Mono8", 1}, Case{"BayerGB8", 1}, Case{"RGB8Packed", 3},
                       Case{"BGR8", 3}, Case{"YUV422Packed", 2}, Case{"YCbCr422_8", 2}}) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(spinIntegerSetValue(node("Width"), 640), kOk);
    ASSERT_EQ(spinIntegerSetValue(node("Height"), 480), kOk);
    ASSERT_EQ(set_entry("PixelFormat", c.format), kOk);
    ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
    spinImage image = nullptr;
    ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
    size_t w = 0, h = 0, size = 0;
    void* data = nullptr;
    bool8_t incomplete = 1;
    EXPECT_EQ(spinImageGetWidth(image, &w), kOk);
    EXPECT_EQ(spinImageGetHeight(image, &h), kOk);
    EXPECT_EQ(spinImageGetBufferSize(image, &size), kOk);
    EXPECT_EQ(spinImageGetData(image, &data), kOk);
    EXPECT_EQ(spinImageIsIncomplete(image, &incomplete), kOk);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // For 640 x 480 this gives 307,200 bytes at one byte per pixel, 614,400 at two and 921,600 at
    // three.
    EXPECT_EQ(size, 640u * 480u * c.bytes_per_pixel);
    EXPECT_NE(data, nullptr);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(camsim_images_outstanding(kSpin), 1);
    EXPECT_EQ(spinImageRelease(image), kOk);
    // The first release retires the handle, so a second one is recognised and does not lower the
    // outstanding count twice.
    EXPECT_EQ(spinImageRelease(image), SPINNAKER_ERR_INVALID_HANDLE);
    EXPECT_EQ(camsim_images_outstanding(kSpin), 0);
    ASSERT_EQ(spinCameraEndAcquisition(camera_), kOk);
  }
}

TEST_F(SpinCamera, FramesArePacedByTheResultingFrameRate) {
  ASSERT_EQ(spinBooleanSetValue(node("AcquisitionFrameRateEnable"), 1), kOk);
  ASSERT_EQ(spinFloatSetValue(node("AcquisitionFrameRate"), 50.0), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  // Read after the start of acquisition, so the time spent setting up does not count.
  const int64_t start = camsim_now_us(kSpin);
  for (int i = 1; i <= 5; ++i) {
    spinImage image = nullptr;
    ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
    // At 50 frames per second a frame is due every 20,000 us, so the fifth arrives at exactly
    // 100,000. Equality holds because the clock is virtual.
    EXPECT_EQ(camsim_now_us(kSpin) - start, i * 20000);
    ASSERT_EQ(spinImageRelease(image), kOk);
  }
  EXPECT_EQ(camsim_frames_delivered(kSpin, 0), 5);
}

TEST_F(SpinCamera, TriggeredModeDeliversOneFramePerTrigger) {
  ASSERT_EQ(set_entry("TriggerMode", "Off"), kOk);
  ASSERT_EQ(set_entry("TriggerSelector", "FrameStart"), kOk);
  ASSERT_EQ(set_entry("TriggerSource", "Software"), kOk);
  ASSERT_EQ(set_entry("TriggerMode", "On"), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  spinImage image = nullptr;
  int64_t t = camsim_now_us(kSpin);
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), SPINNAKER_ERR_TIMEOUT);
  EXPECT_EQ(camsim_now_us(kSpin) - t, 1000000);  // the whole time-out passed
  EXPECT_EQ(image, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(spinCommandExecute(node("TriggerSoftware")), kOk);
    ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
    ASSERT_EQ(spinImageRelease(image), kOk);
  }
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), SPINNAKER_ERR_TIMEOUT);
  EXPECT_EQ(camsim_command_count(kSpin, 0, "TriggerSoftware"), 3);

  // From a hardware line, software triggers do nothing; the line does.
  ASSERT_EQ(spinCameraEndAcquisition(camera_), kOk);
  ASSERT_EQ(set_entry("TriggerSource", "Line0"), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  ASSERT_EQ(spinCommandExecute(node("TriggerSoftware")), kOk);
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), SPINNAKER_ERR_TIMEOUT);
  ASSERT_TRUE(camsim_fire_trigger(kSpin, 0));
  ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
  ASSERT_EQ(spinImageRelease(image), kOk);
  // Waiting without limit (the largest time-out) on virtual time cannot see a
  // trigger arrive.
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, UINT64_MAX, &image), SPINNAKER_ERR_TIMEOUT);
}

TEST_F(SpinCamera, LateFramesTimeOutAndIncompleteOnesSaySo) {
  ASSERT_EQ(spinIntegerSetValue(node("Width"), 64), kOk);
  ASSERT_EQ(spinIntegerSetValue(node("Height"), 64), kOk);
  // Delays one frame by 1,500,000 us. The first wait of 1000 ms ends too early, and the frame
  // falls within the second. A time-out therefore does not discard the frame being waited for.
  ASSERT_TRUE(camsim_set_frame_delay(kSpin, 0, 1500000, 1));
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  spinImage image = nullptr;
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), SPINNAKER_ERR_TIMEOUT);
  ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);  // the late one
  ASSERT_EQ(spinImageRelease(image), kOk);

  // Marks just the next frame. The one after it is checked to be whole again.
  ASSERT_TRUE(camsim_set_incomplete_frames(kSpin, 0, 1));
  ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
  bool8_t incomplete = 0;
  spinImageStatus status = SPINNAKER_IMAGE_STATUS_NO_ERROR;
  EXPECT_EQ(spinImageIsIncomplete(image, &incomplete), kOk);
  EXPECT_EQ(spinImageGetStatus(image, &status), kOk);
  EXPECT_TRUE(incomplete);
  EXPECT_EQ(status, SPINNAKER_IMAGE_STATUS_DATA_INCOMPLETE);
  void* data = nullptr;
  ASSERT_EQ(spinImageGetData(image, &data), kOk);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // One byte per pixel and 64 bytes per row, so row 32 starts at byte 2048 and the lost half runs
  // to byte 4095.
  for (size_t i = 32 * 64; i < 64 * 64; ++i) ASSERT_EQ(bytes[i], 0) << i;  // lower half lost
  ASSERT_EQ(spinImageRelease(image), kOk);
  ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
  // incomplete is still true from the damaged frame, so the call must really write false.
  EXPECT_EQ(spinImageIsIncomplete(image, &incomplete), kOk);
  EXPECT_FALSE(incomplete);
  ASSERT_EQ(spinImageRelease(image), kOk);
}

TEST_F(SpinCamera, TenHeldImagesStarveTheStream) {
  ASSERT_EQ(spinIntegerSetValue(node("Width"), 64), kOk);
  ASSERT_EQ(spinIntegerSetValue(node("Height"), 64), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  // A held image keeps its buffer until it is released. With ten held, no buffer is free for a new
  // frame, and the next call times out although the camera is still streaming.
  std::vector<spinImage> held(10);
  for (spinImage& image : held) ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &image), kOk);
  spinImage more = nullptr;
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 1000, &more), SPINNAKER_ERR_TIMEOUT);
  ASSERT_EQ(spinImageRelease(held[0]), kOk);
  ASSERT_EQ(spinCameraGetNextImageEx(camera_, 1000, &more), kOk);
  // The new image takes the place of the released one, so the loop below releases each live handle
  // exactly once.
  held[0] = more;
  for (spinImage image : held) ASSERT_EQ(spinImageRelease(image), kOk);
}

// --- Forced failures, the log, bad input ---

TEST_F(SpinCamera, ForcedFailuresStrikeAfterTheirCountAndOnlyTheirKey) {
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  // The last two arguments are how many calls to let pass and how many to fail after that: two
  // succeed, the third returns the I/O error, and the fourth succeeds again.
  camsim_fail_call(kSpin, "spinCameraGetNextImageEx", nullptr, SPINNAKER_ERR_IO, 2, 1);
  std::vector<spinError> results;
  for (int i = 0; i < 4; ++i) {
    spinImage image = nullptr;
    results.push_back(spinCameraGetNextImageEx(camera_, 1000, &image));
    if (results.back() == kOk) {
      spinImageRelease(image);
    } else {
      EXPECT_EQ(image, nullptr);  // out arguments untouched
    }
  }
  EXPECT_EQ(results, (std::vector<spinError>{kOk, kOk, SPINNAKER_ERR_IO, kOk}));

  // Nothing is let pass, and -1 keeps the failure in force until it is cancelled. The key limits
  // it to lookups of this one name, so "Width" is unaffected.
  camsim_fail_call(kSpin, "spinNodeMapGetNode", "AcquisitionFrameRateEnable", SPINNAKER_ERR_ERROR,
                   0, -1);
  spinNodeHandle n = nullptr;
  EXPECT_EQ(spinNodeMapGetNode(map_, "AcquisitionFrameRateEnable", &n), SPINNAKER_ERR_ERROR);
  EXPECT_EQ(spinNodeMapGetNode(map_, "AcquisitionFrameRateEnable", &n), SPINNAKER_ERR_ERROR);
  EXPECT_EQ(spinNodeMapGetNode(map_, "Width", &n), kOk);
  // A failure count of 0 cancels the standing failure for this key.
  camsim_fail_call(kSpin, "spinNodeMapGetNode", "AcquisitionFrameRateEnable", 0, 0, 0);
  EXPECT_EQ(spinNodeMapGetNode(map_, "AcquisitionFrameRateEnable", &n), kOk);
}

TEST_F(SpinCamera, TheLogRecordsCallsWithTheirKeysValuesAndResults) {
  // Drops the calls made by SetUp, which would otherwise come first in the list.
  camsim_log_clear(kSpin);
  ASSERT_EQ(set_entry("TriggerMode", "On"), kOk);
  ASSERT_EQ(spinIntegerSetValue(node("Width"), 1441), SPINNAKER_ERR_GENICAM_OUT_OF_RANGE);
  std::vector<std::string> lines;
  for (const camsim_call& c : camsim::call_log(kSpin)) lines.push_back(camsim::describe(c));
  // set_entry accounts for the first five lines, with its two lookups of the feature. The lookup
  // and the write of Width make up the other two. The failed write is logged with the value that
  // was tried, and the bracketed text names the entry that was selected.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "spinNodeMapGetNode(TriggerMode) = 0",
                       "spinEnumerationGetEntryByName(TriggerMode, On) = 0",
                       "spinEnumerationEntryGetIntValue(EnumEntry_TriggerMode_On) = 0",
                       "spinNodeMapGetNode(TriggerMode) = 0",
                       "spinEnumerationSetIntValue(TriggerMode, 1) = 0 [On]",
                       "spinNodeMapGetNode(Width) = 0",
                       "spinIntegerSetValue(Width, 1441) = -2002",
                   }));
  // A null key counts every lookup: two for TriggerMode and one for Width.
  EXPECT_EQ(camsim_call_count(kSpin, "spinNodeMapGetNode", nullptr), 3u);
  EXPECT_EQ(camsim_call_count(kSpin, "spinNodeMapGetNode", "Width"), 1u);
}

TEST_F(SpinCamera, BadHandlesAndArgumentsFailWithoutHarm) {
  int not_a_handle = 0;
  spinNodeHandle n = nullptr;
  int64_t v = 0;
  EXPECT_EQ(spinNodeMapGetNode(&not_a_handle, "Width", &n), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(spinNodeMapGetNode(map_, nullptr, &n), SPINNAKER_ERR_INVALID_PARAMETER);
  EXPECT_EQ(spinNodeMapGetNode(map_, "Width", nullptr), SPINNAKER_ERR_INVALID_PARAMETER);
  EXPECT_EQ(spinCameraInit(map_), SPINNAKER_ERR_INVALID_HANDLE);  // a map is no camera
  EXPECT_EQ(spinIntegerGetValue(nullptr, &v), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(spinIntegerGetValue(node("Width"), nullptr), SPINNAKER_ERR_INVALID_PARAMETER);
  // Both arguments are wrong here, an integer node and a null result. The handle error wins, so
  // the handle is checked before the out argument.
  EXPECT_EQ(spinFloatGetValue(node("Width"), nullptr), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(spinEnumerationEntryGetIntValue(node("PixelFormat"), &v), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(spinImageRelease(&not_a_handle), SPINNAKER_ERR_INVALID_HANDLE);
  spinImage image = nullptr;
  // The camera is initialised but not acquiring. The call fails at once with a state error, not a
  // time-out.
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 10, &image), SPINNAKER_ERR_NOT_INITIALIZED);

  // An unplugged camera answers as a lost device.
  spinNodeHandle width = node("Width");
  // The handles taken earlier are still recognised after the unplugging, so the answer is an I/O
  // error, not an invalid handle. TearDown must still be able to release them.
  ASSERT_TRUE(camsim_remove_camera(kSpin, 0));
  EXPECT_EQ(spinIntegerGetValue(width, &v), SPINNAKER_ERR_IO);
  EXPECT_EQ(spinNodeMapGetNode(map_, "Width", &n), SPINNAKER_ERR_IO);
  EXPECT_EQ(spinCameraBeginAcquisition(camera_), SPINNAKER_ERR_IO);
}

TEST(SpinnakerReset, InvalidatesEveryHandle) {
  camsim_reset(kSpin);
  spinSystem system = nullptr;
  spinCameraList list = nullptr;
  ASSERT_EQ(spinSystemGetInstance(&system), kOk);
  ASSERT_EQ(spinCameraListCreateEmpty(&list), kOk);
  // Nothing was released before this second reset. The old handles must be refused afterwards and
  // no longer count as live.
  camsim_reset(kSpin);
  size_t n = 0;
  EXPECT_EQ(spinSystemGetCameras(system, list), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(spinCameraListGetSize(list, &n), SPINNAKER_ERR_INVALID_HANDLE);
  EXPECT_EQ(camsim_live_handles(kSpin), 0);
}

// --- The backend's whole road ---

// Available and readable (or writable), as the backend checks every node.
bool node_ok(spinNodeHandle n, bool write) {
  bool8_t available = 0, access = 0;
  // Both queries must succeed and both must answer yes. A failed query counts as no, and the
  // access query is not made when the first call fails.
  return spinNodeIsAvailable(n, &available) == kOk &&
         (write ? spinNodeIsWritable(n, &access) : spinNodeIsReadable(n, &access)) == kOk &&
         available && access;
}

TEST(SpinnakerBackendRoad, EnumerateConnectAcquireAndDisconnectLeaveNothingBehind) {
  camsim_reset(kSpin);
  camsim_set_virtual_time(kSpin, 1);
  camsim_set_call_log(kSpin, 1);
  // Enumeration.
  spinSystem system = nullptr;
  spinCameraList list = nullptr;
  spinLibraryVersion version{};
  size_t count = 0;
  ASSERT_EQ(spinSystemGetInstance(&system), kOk);
  ASSERT_EQ(spinSystemGetLibraryVersion(system, &version), kOk);
  ASSERT_EQ(spinCameraListCreateEmpty(&list), kOk);
  ASSERT_EQ(spinSystemGetCameras(system, list), kOk);
  ASSERT_EQ(spinCameraListGetSize(list, &count), kOk);
  ASSERT_EQ(count, 1u);
  // Connection.
  spinCamera camera = nullptr;
  spinNodeMapHandle tl = nullptr, map = nullptr;
  ASSERT_EQ(spinCameraListGet(list, 0, &camera), kOk);
  // The list is given back before the camera is used, and the camera's handle stays valid without
  // it.
  ASSERT_EQ(spinCameraListClear(list), kOk);
  ASSERT_EQ(spinCameraListDestroy(list), kOk);
  ASSERT_EQ(spinCameraGetTLDeviceNodeMap(camera, &tl), kOk);
  spinNodeHandle info = nullptr;
  // The device information is checked before spinCameraInit, which the TL map allows.
  ASSERT_EQ(spinNodeMapGetNode(tl, "DeviceInformation", &info), kOk);
  ASSERT_TRUE(node_ok(info, false));
  ASSERT_EQ(spinCameraInit(camera), kOk);
  ASSERT_EQ(spinCameraGetNodeMap(camera, &map), kOk);
  spinNodeHandle stop = nullptr;
  ASSERT_EQ(spinNodeMapGetNode(map, "AcquisitionStop", &stop), kOk);
  // Stopping an idle camera returns an error, which is the expected answer at this point and does
  // not hinder the steps that follow.
  EXPECT_EQ(spinCommandExecute(stop), SPINNAKER_ERR_NOT_INITIALIZED);  // nothing pending
  // Start: continuous acquisition mode through its entry.
  spinNodeHandle mode = nullptr, continuous = nullptr;
  int64_t value = -1;
  ASSERT_EQ(spinNodeMapGetNode(map, "AcquisitionMode", &mode), kOk);
  ASSERT_TRUE(node_ok(mode, false));
  ASSERT_EQ(spinEnumerationGetEntryByName(mode, "Continuous", &continuous), kOk);
  ASSERT_TRUE(node_ok(continuous, false));
  ASSERT_EQ(spinEnumerationEntryGetIntValue(continuous, &value), kOk);
  // Write access is checked separately from the read access above, because a node can be readable
  // and yet locked.
  ASSERT_TRUE(node_ok(mode, true));
  ASSERT_EQ(spinEnumerationSetIntValue(mode, value), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera), kOk);
  spinNodeHandle serial = nullptr;
  char text[256];
  size_t len = sizeof text;
  // The TL map can still be read while images are streaming.
  ASSERT_EQ(spinNodeMapGetNode(tl, "DeviceSerialNumber", &serial), kOk);
  ASSERT_TRUE(node_ok(serial, false));
  ASSERT_EQ(spinStringGetValue(serial, text, &len), kOk);
  // Frames, each released once.
  for (int i = 0; i < 3; ++i) {
    spinImage image = nullptr;
    bool8_t incomplete = 1;
    size_t w = 0, h = 0, size = 0;
    void* data = nullptr;
    ASSERT_EQ(spinCameraGetNextImageEx(camera, 1000, &image), kOk);
    ASSERT_EQ(spinImageIsIncomplete(image, &incomplete), kOk);
    ASSERT_FALSE(incomplete);
    ASSERT_EQ(spinImageGetWidth(image, &w), kOk);
    ASSERT_EQ(spinImageGetHeight(image, &h), kOk);
    ASSERT_EQ(spinImageGetBufferSize(image, &size), kOk);
    ASSERT_EQ(spinImageGetData(image, &data), kOk);
    EXPECT_EQ(size, w * h);  // BayerRG8
    ASSERT_EQ(spinImageRelease(image), kOk);
  }
  EXPECT_EQ(camsim_call_count(kSpin, "spinImageRelease", nullptr), 3u);
  // Stop and disconnect.
  ASSERT_EQ(spinCameraEndAcquisition(camera), kOk);
  ASSERT_EQ(spinCameraDeInit(camera), kOk);
  ASSERT_EQ(spinCameraRelease(camera), kOk);
  ASSERT_EQ(spinSystemReleaseInstance(system), kOk);
  EXPECT_EQ(camsim_live_handles(kSpin), 0);
  EXPECT_EQ(camsim_images_outstanding(kSpin), 0);
}

// --- Threads (real time) ---

TEST_F(SpinCamera, ATriggerFromAnotherThreadWakesTheWaitingCall) {
  // Needs the real clock: on virtual time an unanswered wait returns a time-out at once, and there
  // would be no blocked call to wake.
  camsim_set_virtual_time(kSpin, 0);
  ASSERT_EQ(set_entry("TriggerSource", "Software"), kOk);
  ASSERT_EQ(set_entry("TriggerMode", "On"), kOk);
  // Automatic exposure is on at the start and owns the value, so the write is first refused and
  // goes through once ExposureAuto is off.
  ASSERT_EQ(spinFloatSetValue(node("ExposureTime"), 100.0), SPINNAKER_ERR_ACCESS_DENIED);
  ASSERT_EQ(set_entry("ExposureAuto", "Off"), kOk);
  ASSERT_EQ(spinFloatSetValue(node("ExposureTime"), 100.0), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  spinNodeHandle trigger = node("TriggerSoftware");

  // Atomic because the waiting thread stores it, and preset to an error so that success must come
  // from the call. image is a plain variable and is read only after join().
  std::atomic<spinError> result{SPINNAKER_ERR_ERROR};
  spinImage image = nullptr;
  // The time-out of 60 seconds is far longer than the test should take, so success points to the
  // trigger. The loop below holds the trigger back until the simulator reports a waiting call.
  std::thread waiter([&] { result = spinCameraGetNextImageEx(camera_, 60000, &image); });
  while (camsim_waiting_calls(kSpin) == 0) std::this_thread::yield();
  ASSERT_EQ(spinCommandExecute(trigger), kOk);
  waiter.join();
  EXPECT_EQ(result, kOk);
  ASSERT_EQ(spinImageRelease(image), kOk);

  // Ending acquisition releases a waiting call too.
  std::thread stopped([&] { result = spinCameraGetNextImageEx(camera_, 60000, &image); });
  while (camsim_waiting_calls(kSpin) == 0) std::this_thread::yield();
  ASSERT_EQ(spinCameraEndAcquisition(camera_), kOk);
  stopped.join();
  // The interrupted call reports that acquisition is over, not a time-out, and there is no image
  // to release.
  EXPECT_EQ(result, SPINNAKER_ERR_NOT_INITIALIZED);
}

TEST_F(SpinCamera, ARealTimeOutWaitsItsTime) {
  camsim_set_virtual_time(kSpin, 0);
  // No trigger is ever sent, so no frame can arrive and end the wait early.
  ASSERT_EQ(set_entry("TriggerMode", "On"), kOk);
  ASSERT_EQ(spinCameraBeginAcquisition(camera_), kOk);
  const auto start = std::chrono::steady_clock::now();
  spinImage image = nullptr;
  EXPECT_EQ(spinCameraGetNextImageEx(camera_, 30, &image), SPINNAKER_ERR_TIMEOUT);
  // Only the lower bound is checked, since a busy machine may return later. The steady clock
  // cannot be set back during the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
