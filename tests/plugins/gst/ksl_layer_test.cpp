// The camera device layer against the scripted backend: the record's states,
// the property dispatch with its messages, each setter's rule, and who owns
// the record's strings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gst_ksl_common.h"
#include "gst_ksl_properties.h"
#include "gst_test_support.h"
#include "test_camera_backend.h"

using Calls = std::vector<std::string>;

namespace {

// Fixture for the layer tests. Each one starts with a freshly reset scripted camera and a record
// initialised for CAMERA_TYPE_FLIR that has no backend selected yet. A test drives the record
// through the ks_camera_* functions and then compares two things: the flags and fields left in
// rec, and the text of the backend calls that cam logged, in order.
class Layer : public ::testing::Test {
 protected:
  // The get_dev call made here must not show up in a test's log, so reset comes after it:
  // RecordMovesThroughTheStateTable compares the whole log and expects exactly one get_dev(2).
  void SetUp() override {
    cam = &kstest::test_camera(get_dev(CAMERA_TYPE_FLIR));
    cam->reset(CAMERA_TYPE_FLIR);
    ks_camera_init(&rec, CAMERA_TYPE_FLIR);
  }
  // Frees what the record owns.
  void TearDown() override { ks_camera_init(&rec, CAMERA_TYPE_NONE); }

  // Brings the record to connected but not acquiring, then drops the calls this took, so that a
  // test's expected list begins with its own first call. A failed ASSERT returns from this helper
  // only, not from the test that called it.
  void connect() {
    ASSERT_TRUE(ks_camera_select_device(&rec));
    ASSERT_TRUE(ks_camera_connect_device(&rec));
    cam->forget_calls();
  }

  // The braces zero the record before the first ks_camera_init. That function frees the strings a
  // record owns, so it must find null pointers here and not indeterminate ones.
  KsCamerasrc rec{};
  // Borrowed: it points at the object test_camera returns and is never deleted here.
  kstest::TestCamera* cam = nullptr;
};

// The record is dirtied first, flags, counter and two strings, so the checks show that init
// overwrites a used record and does not merely leave a zeroed one as it was.
TEST_F(Layer, InitSetsTheRecordDefaults) {
  rec.connected = true;
  rec.frame_count = 7;
  ks_camera_set_string(&rec.autogain, "Continuous");
  ks_camera_set_string(&rec.pixel_format, "Mono8");
  ks_camera_init(&rec, CAMERA_TYPE_HIK);

  EXPECT_FALSE(rec.connected);
  EXPECT_FALSE(rec.acquiring);
  EXPECT_EQ(rec.frame_count, 0);
  EXPECT_EQ(rec.type, CAMERA_TYPE_HIK);
  EXPECT_EQ(rec.camera_id, -1);
  EXPECT_EQ(rec.num_buffers, -1);
  EXPECT_EQ(rec.width, 0);
  EXPECT_EQ(rec.binningh, 1);
  EXPECT_EQ(rec.pixel_format, nullptr);
  // The two automatic modes start differently, and that decides what a default record writes: with
  // autogain "Off" the gain setter reaches the camera, while autoexposure "Once" keeps the
  // exposure setter from writing until it is changed to "Off".
  EXPECT_STREQ(rec.autogain, "Off");
  EXPECT_STREQ(rec.autoexposure, "Once");
  EXPECT_STREQ(rec.trigger_source, "Software");
  EXPECT_STREQ(rec.trigger_selector, "FrameBurstStart");
  EXPECT_TRUE(rec.continuous);
  // 99999 marks an offset as unset, and the offset setter then makes no backend call. Zero cannot
  // play that part as it does for width, because 0 is a real offset that must be written.
  EXPECT_EQ(rec.offsetx, 99999);
  EXPECT_EQ(rec.offsety, 99999);
  EXPECT_EQ(rec.gamma, 1.0);

  // A type outside the known range is stored as CAMERA_TYPE_NONE, so a later selection fails on
  // the type and never indexes or calls anything with 3.
  ks_camera_init(&rec, static_cast<camera_type>(3));
  EXPECT_EQ(rec.type, CAMERA_TYPE_NONE);
}

TEST_F(Layer, RecordMovesThroughTheStateTable) {
  // Set before selecting, because selection is what hands the record's debug level to the
  // backend's print_level.
  rec.haldebug = 4;
  ASSERT_TRUE(ks_camera_select_device(&rec));
  // The order is part of the contract: fetch the table, initialise it, then enumerate with the
  // record's camera_id, which is still the default -1.
  EXPECT_EQ(cam->calls(), (Calls{"get_dev(2)", "init()", "device_enumerate(-1)"}));
  EXPECT_EQ(cam->print_level, 4);
  EXPECT_FALSE(rec.connected);

  ASSERT_TRUE(ks_camera_connect_device(&rec));
  EXPECT_TRUE(rec.connected);

  cam->forget_calls();
  // Start and stop are idempotent. Each is called twice and succeeds twice, but the log holds one
  // start and one stop, because the acquiring flag answers the repeated call without going to the
  // backend.
  EXPECT_TRUE(ks_camera_start_acquisition(&rec));
  EXPECT_TRUE(ks_camera_start_acquisition(&rec));
  EXPECT_TRUE(rec.acquiring);
  EXPECT_TRUE(ks_camera_stop_acquisition(&rec));
  EXPECT_TRUE(ks_camera_stop_acquisition(&rec));
  EXPECT_FALSE(rec.acquiring);
  EXPECT_EQ(cam->calls(), (Calls{"start_acquisition()", "stop_acquisition()"}));

  // Disconnecting while acquiring stops first.
  ASSERT_TRUE(ks_camera_start_acquisition(&rec));
  // Cleared after the start, so the next comparison shows only what disconnecting does: the stop
  // has to reach the backend before the close.
  cam->forget_calls();
  EXPECT_TRUE(ks_camera_disconnect_device(&rec));
  EXPECT_EQ(cam->calls(), (Calls{"stop_acquisition()", "disconnect_device()"}));
  EXPECT_FALSE(rec.connected);
  EXPECT_FALSE(rec.acquiring);

  // Selecting again repeats init and enumeration.
  cam->forget_calls();
  rec.camera_id = 0;
  ASSERT_TRUE(ks_camera_select_device(&rec));
  EXPECT_EQ(cam->calls(), (Calls{"get_dev(2)", "init()", "device_enumerate(0)"}));
}

// Covers two states, a record with no backend at all and one that is selected but not connected.
// Disconnecting counts as success in both, so cleanup code may call it without checking the state
// first.
TEST_F(Layer, DisconnectWhenNeverConnectedCallsNothing) {
  EXPECT_TRUE(ks_camera_disconnect_device(&rec));
  ASSERT_TRUE(ks_camera_select_device(&rec));
  cam->forget_calls();
  EXPECT_TRUE(ks_camera_disconnect_device(&rec));
  EXPECT_TRUE(cam->calls().empty());
}

// The connected and acquiring flags change only once the backend has confirmed the step. A refused
// connect or start leaves them false, and a refused stop or disconnect leaves them true, so the
// caller can try again.
TEST_F(Layer, FailedBackendCallsLeaveTheFlags) {
  ASSERT_TRUE(ks_camera_select_device(&rec));
  cam->failing = {"connect_device"};
  EXPECT_FALSE(ks_camera_connect_device(&rec));
  EXPECT_FALSE(rec.connected);

  cam->failing = {};
  ASSERT_TRUE(ks_camera_connect_device(&rec));
  cam->failing = {"start_acquisition"};
  EXPECT_FALSE(ks_camera_start_acquisition(&rec));
  EXPECT_FALSE(rec.acquiring);

  cam->failing = {};
  ASSERT_TRUE(ks_camera_start_acquisition(&rec));
  // With both slots failing the camera is still open, so both flags must stay set. The last case
  // below lets only the stop fail, which shows that disconnecting goes on to close the camera
  // after a refused stop.
  cam->failing = {"stop_acquisition", "disconnect_device"};
  EXPECT_FALSE(ks_camera_stop_acquisition(&rec));
  EXPECT_TRUE(rec.acquiring);
  EXPECT_FALSE(ks_camera_disconnect_device(&rec));
  EXPECT_TRUE(rec.connected);
  EXPECT_TRUE(rec.acquiring);

  // A camera closed although its acquisition would not stop is no longer
  // acquiring: closing ended it.
  cam->failing = {"stop_acquisition"};
  EXPECT_TRUE(ks_camera_disconnect_device(&rec));
  EXPECT_FALSE(rec.connected);
  EXPECT_FALSE(rec.acquiring);
}

TEST_F(Layer, InvalidCameraTypeFailsBeforeTheBackend) {
  // 0 and 3 lie just outside the valid types on either side. Since the log is emptied after init,
  // the empty list at the end proves that selection did not even ask for a backend table.
  for (int type : {0, 3}) {
    kstest::LogCapture log("gstksllib");
    ks_camera_init(&rec, static_cast<camera_type>(type));
    cam->forget_calls();
    EXPECT_FALSE(ks_camera_select_device(&rec)) << type;
    EXPECT_TRUE(log.has(GST_LEVEL_INFO, "Invalid camera type\n")) << type;
    EXPECT_TRUE(cam->calls().empty()) << type;
  }
}

// With id -1 exactly one camera must be present, so none or two is a failure. Any other id is a
// zero-based index: of two cameras, id 1 is the second and is selected, while id 2 is past the end
// and is refused.
TEST_F(Layer, EnumerationChoosesByIdOrRequiresOneCamera) {
  struct Row {
    int cameras;
    int id;
    bool selected;
  };
  for (const Row& row : {Row{1, -1, true}, Row{2, -1, false}, Row{2, 1, true}, Row{2, 2, false},
                         Row{0, -1, false}}) {
    cam->camera_count = row.cameras;
    rec.camera_id = row.id;
    EXPECT_EQ(ks_camera_select_device(&rec), row.selected) << row.cameras << " " << row.id;
  }
}

// Listing fills at most the room given, counts every camera, and leaves the
// record and its camera alone.
TEST_F(Layer, ListingCountsEveryCameraAndFillsTheRoomGiven) {
  // result is the returned count of cameras present, or -1 on failure, while filled is how many
  // array entries were written. They part when room is short: three cameras with a capacity of 2
  // return 3 and fill 2. A capacity of 0 therefore only counts.
  struct Row {
    const char* name;
    camera_type type;
    int cameras;
    bool failing;
    int capacity;
    int result;
    int filled;
  };
  const Row rows[] = {
      {"room for all", CAMERA_TYPE_FLIR, 2, false, 4, 2, 2},
      {"room for fewer", CAMERA_TYPE_HIK, 3, false, 2, 3, 2},
      {"no room", CAMERA_TYPE_FLIR, 3, false, 0, 3, 0},
      {"no camera", CAMERA_TYPE_FLIR, 0, false, 4, 0, 0},
      {"enumeration fails", CAMERA_TYPE_FLIR, 2, true, 4, -1, 0},
      {"negative room", CAMERA_TYPE_FLIR, 2, false, -1, -1, 0},
      {"no backend type", CAMERA_TYPE_NONE, 2, false, 4, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cam->reset(row.type);
    cam->camera_count = row.cameras;
    if (row.failing) cam->failing = {"list_cameras"};
    ks_camera_init(&rec, row.type);
    // Zeroed for each row so that an untouched entry reads as an empty serial. Four entries match
    // the largest capacity in the table.
    KsCameraInfo cameras[4] = {};
    EXPECT_EQ(ks_camera_list_cameras(&rec, cameras, row.capacity), row.result);
    for (int i = 0; i < 4; ++i) {
      // Checks all four entries, not just the filled ones, to catch a write past the given
      // capacity. For "room for fewer", entries 0 and 1 must be TC0000 and TC0001, and entries 2
      // and 3 must still be empty.
      EXPECT_EQ(std::string(cameras[i].serial), i < row.filled ? "TC000" + std::to_string(i) : "");
    }
    // Listing may fetch a backend table for its own use but must not leave it in the record, or
    // the record would look as if a camera had been selected.
    EXPECT_EQ(rec.dev, nullptr);
    // Only the table lookup, for whichever type, and the listing itself are allowed. An init(),
    // enumeration or connect in the log would disturb a camera already in use.
    for (const std::string& call : cam->calls()) {
      EXPECT_TRUE(call == "list_cameras()" || call.compare(0, 8, "get_dev(") == 0) << call;
    }
  }
}

// Two kinds of absence must both end in a plain failure and not in a call through a null pointer:
// a record without a table, and a table in which single function slots are empty.
TEST_F(Layer, CallsWithoutABackendOrIntoEmptySlotsFail) {
  // No selection yet: dev is not set.
  EXPECT_FALSE(ks_camera_connect_device(&rec));
  EXPECT_FALSE(ks_camera_soft_trigger(&rec));
  EXPECT_EQ(ks_camera_buffer_get_data(&rec, nullptr), nullptr);
  EXPECT_FALSE(ks_camera_set_properties(&rec, PROP_GAMMA));
  EXPECT_FALSE(ks_camera_set_gamma(&rec, "Gamma"));

  connect();
  // The slots are emptied only after connecting, in the same table the record is already using, so
  // each call below gets as far as its own missing slot.
  cam->dev->soft_trigger = nullptr;
  cam->dev->release_capture_buffer = nullptr;
  cam->dev->get_one_frame = nullptr;
  cam->dev->set_string_feature_value = nullptr;
  cam->dev->get_string_feature_value = nullptr;
  cam->dev->set_camera_gamma = nullptr;
  const char* text = nullptr;
  EXPECT_FALSE(ks_camera_soft_trigger(&rec));
  EXPECT_FALSE(ks_camera_release_buffer(&rec));
  unsigned int size = 0;
  EXPECT_EQ(ks_camera_buffer_get_data(&rec, &size), nullptr);
  EXPECT_FALSE(ksl_device_set_string_feature_value(&rec, "DeviceUserID", "x"));
  EXPECT_FALSE(ksl_device_get_string_feature_value(&rec, "DeviceUserID", &text));
  EXPECT_FALSE(ks_camera_set_properties(&rec, PROP_GAMMA));

  // Selection needs init, so an empty slot there fails the selection; it is not skipped.
  cam->dev->init = nullptr;
  EXPECT_FALSE(ks_camera_select_device(&rec));
  // The width setter's own slot is still filled. What is missing here is the feature name lookup,
  // which the dispatch needs before it can run any setter.
  cam->dev->get_feature_name = nullptr;
  EXPECT_FALSE(ks_camera_set_properties(&rec, PROP_WIDTH));
}

// Each accessor must reach the slot of its own type with the feature name and value unchanged, and
// pass the backend's result back. The eight calls are compared as one list, so a swapped slot, an
// extra call or a changed order shows up.
TEST_F(Layer, FeatureAccessorsForwardToTheTable) {
  connect();
  bool flag = true;
  int64_t integer = -1;
  double real = -1.0;
  const char* text = nullptr;
  EXPECT_TRUE(ksl_device_set_boolean_feature_value(&rec, "ReverseX", true));
  EXPECT_TRUE(ksl_device_get_boolean_feature_value(&rec, "ReverseY", &flag));
  EXPECT_TRUE(ksl_device_set_integer_feature_value(&rec, "OffsetX", 8));
  EXPECT_TRUE(ksl_device_get_integer_feature_value(&rec, "Width", &integer));
  EXPECT_TRUE(ksl_device_set_float_feature_value(&rec, "Gain", 1.5));
  EXPECT_TRUE(ksl_device_get_float_feature_value(&rec, "Gain", &real));
  EXPECT_TRUE(ksl_device_set_string_feature_value(&rec, "DeviceUserID", "left"));
  EXPECT_TRUE(ksl_device_get_string_feature_value(&rec, "DeviceUserID", &text));
  EXPECT_EQ(integer, 640);
  EXPECT_EQ(cam->calls(),
            (Calls{"set_boolean_feature_value(ReverseX, true)",
                   "get_boolean_feature_value(ReverseY)", "set_integer_feature_value(OffsetX, 8)",
                   "get_integer_feature_value(Width)", "set_float_feature_value(Gain, 1.5)",
                   "get_float_feature_value(Gain)", "set_string_feature_value(DeviceUserID, left)",
                   "get_string_feature_value(DeviceUserID)"}));
  // The accessor reports the backend's failure as its own.
  cam->failing = {"get_integer_feature_value"};
  EXPECT_FALSE(ksl_device_get_integer_feature_value(&rec, "Width", &integer));
}

// Dispatch can refuse a property at two points, each with its own message: first when the backend
// has no feature name for the id, then when a name exists but the layer has no setter for it.
TEST_F(Layer, PropertiesWithoutAFeatureNameAreNotSupported) {
  connect();
  for (int id : {0, 1, 4, 6, 12, 22, 23, 24}) {
    kstest::LogCapture log("gstksllib");
    EXPECT_FALSE(ks_camera_set_properties(&rec, static_cast<propid>(id))) << id;
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR,
                        "Camera property with id: " + std::to_string(id) + " not supported\n"))
        << id;
  }
  // None of the refused ids may have led to a read or write of a camera setting.
  EXPECT_EQ(cam->settings_calls(), Calls{});

  // A backend that names a feature for a property the layer has no setter for.
  cam->dev->get_feature_name = [](propid) -> const char* { return "TLParamsLocked"; };
  kstest::LogCapture log("gstksllib");
  // The replaced lookup now names a feature for every id, so this property passes the first check
  // and is refused by the second.
  EXPECT_FALSE(ks_camera_set_properties(&rec, PROP_NUM_BUFFERS));
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Error: Property not supported\n"));
}

// Each property is set twice, first with nothing failing and then with one slot failing. The first
// success shows that the later failure comes from that slot and not from the record's state.
TEST_F(Layer, DispatchLogsTheFailureOfEachSetter) {
  struct Row {
    propid id;
    const char* failing_slot;
    const char* message;
  };
  // The failing slot is one whose refusal the setter treats as fatal. For PROP_FPS that is reading
  // the resulting rate, because refused rate writes are tolerated. Messages are compared
  // literally, including the newline.
  const Row rows[] = {
      {PROP_WIDTH, "set_camera_width", "Failed to set camera width\n"},
      {PROP_HEIGHT, "set_camera_height", "Failed to set camera height\n"},
      {PROP_PIXEL_FORMAT, "set_pixel_format", "Failed to set camera pixel format\n"},
      {PROP_FLIPX, "set_boolean_feature_value", "Failed to set camera flipx\n"},
      {PROP_FLIPY, "set_boolean_feature_value", "Failed to set camera flipy\n"},
      {PROP_OFFSETX, "set_camera_offsetx", "Failed to set camera offsetx\n"},
      {PROP_OFFSETY, "set_camera_offsety", "Failed to set camera offsety\n"},
      {PROP_FPS, "get_camera_frame_rate", "Failed to set custom fps\n"},
      {PROP_BLACKLEVEL, "set_camera_black_level", "Failed to set black level\n"},
      {PROP_GAIN, "set_camera_gain", "Failed to set gain level\n"},
      {PROP_AUTOGAIN, "set_camera_auto_gain", "Failed to set auto gain\n"},
      {PROP_GAMMA, "set_camera_gamma", "Failed to do gamma correction\n"},
      {PROP_BINNINGH, "set_camera_binningh", "Failed to set binning horizontal\n"},
      {PROP_BINNINGV, "set_camera_binningv", "Failed to set binning vertical\n"},
      {PROP_CONTINUOUS, "set_camera_mode", "Failed to set contnuous mode\n"},
      {PROP_EXPOSURE, "set_camera_exposure", "Failed to set exposure\n"},
      {PROP_AUTOEXPOSURE, "set_camera_auto_exposure", "Failed to set auto eposure\n"},
  };
  connect();
  // At the default offsets, and with autoexposure at "Once", the setters for offset and exposure
  // succeed without calling the backend, so their failing slots would never be reached. Gain needs
  // no such step because autogain already starts as "Off".
  rec.offsetx = rec.offsety = 0;
  ks_camera_set_string(&rec.autoexposure, "Off");
  for (const Row& row : rows) {
    kstest::LogCapture log("gstksllib");
    cam->failing = {};
    EXPECT_TRUE(ks_camera_set_properties(&rec, row.id)) << row.message;
    cam->failing = {row.failing_slot};
    EXPECT_FALSE(ks_camera_set_properties(&rec, row.id)) << row.message;
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.message)) << row.message;
  }
}

// One setter's rule: the record before, the backend calls it makes, its
// result and what it wrote back.
struct SetterCase {
  // Shown by SCOPED_TRACE when a row fails, so it should tell the rows apart.
  const char* name;
  propid id;
  // Runs after the record and the camera are back at their defaults, so a row states only what
  // differs from them.
  std::function<void(KsCamerasrc&, kstest::TestCamera&)> arrange;
  // The complete list in order. An empty list says that the setter must leave the camera alone,
  // whether it succeeds or fails.
  Calls calls;
  bool result;
  // Looks at the record after the setter has run, for values written back into it.
  std::function<void(const KsCamerasrc&)> check;
};

// For rows with nothing to check in the record. A real function is needed because calling an empty
// std::function throws.
void no_check(const KsCamerasrc&) {}

TEST_F(Layer, EachSetterFollowsItsRule) {
  // Zero width or height, or a null pixel format, means "take the camera's": width 0 reads 640,
  // writes 640 back and stores it. If the read fails, nothing is written and the field stays
  // unset. Gain and exposure are written only when their automatic mode is exactly "Off", so "off"
  // or null also skips the write and still succeeds. Any nonzero flip value counts as true, as
  // with flipx 5.
  const SetterCase cases[] = {
      {"width 0 is read from the camera",
       PROP_WIDTH,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"get_integer_feature_value(Width)", "set_camera_width(640)"},
       true,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.width, 640); }},
      {"width given is written",
       PROP_WIDTH,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.width = 800; },
       {"set_camera_width(800)"},
       true,
       no_check},
      {"unreadable width",
       PROP_WIDTH,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.failing = {"get_integer_feature_value"}; },
       {"get_integer_feature_value(Width)"},
       false,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.width, 0); }},
      {"height 0 is read from the camera",
       PROP_HEIGHT,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"get_integer_feature_value(Height)", "set_camera_height(480)"},
       true,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.height, 480); }},
      {"offsetx unset", PROP_OFFSETX, [](KsCamerasrc&, kstest::TestCamera&) {}, {}, true, no_check},
      {"offsetx 0 is written",
       PROP_OFFSETX,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.offsetx = 0; },
       {"set_camera_offsetx(0)"},
       true,
       no_check},
      {"offsety 12 is written",
       PROP_OFFSETY,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.offsety = 12; },
       {"set_camera_offsety(12)"},
       true,
       no_check},
      {"fps without setfps reads the resulting rate",
       PROP_FPS,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.fps = 12; },
       {"set_frame_rate_enable(false)", "get_camera_frame_rate()"},
       true,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.fps, 30.0); }},
      {"fps with setfps, refused, still succeeds",
       PROP_FPS,
       [](KsCamerasrc& r, kstest::TestCamera& c) {
         // The rate the camera reports decides both the result and the stored fps, whatever was
         // asked for. Here 25.5 is requested, both writes are refused, and the setter still
         // succeeds with 30.0 in the record. Only an unreadable or NaN rate fails, and it stores
         // -1.
         r.setfps = TRUE;
         r.fps = 25.5;
         c.failing = {"set_frame_rate", "set_frame_rate_enable"};
       },
       {"set_frame_rate_enable(true)", "set_frame_rate(25.5)", "get_camera_frame_rate()"},
       true,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.fps, 30.0); }},
      {"no resulting fps",
       PROP_FPS,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.failing = {"get_camera_frame_rate"}; },
       {"set_frame_rate_enable(false)", "get_camera_frame_rate()"},
       false,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.fps, -1.0); }},
      {"a NaN resulting fps counts as unreadable",
       PROP_FPS,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.frame_rate = std::nan(""); },
       {"set_frame_rate_enable(false)", "get_camera_frame_rate()"},
       false,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.fps, -1.0); }},
      {"gain under autogain Off",
       PROP_GAIN,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.gain = 2.5; },
       {"set_camera_gain(2.5)"},
       true,
       no_check},
      {"gain under autogain Continuous",
       PROP_GAIN,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.autogain, "Continuous"); },
       {},
       true,
       no_check},
      {"gain under autogain off (case matters)",
       PROP_GAIN,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.autogain, "off"); },
       {},
       true,
       no_check},
      {"gain with autogain unset",
       PROP_GAIN,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.autogain, nullptr); },
       {},
       true,
       no_check},
      {"autogain written",
       PROP_AUTOGAIN,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"set_camera_auto_gain(Off)"},
       true,
       no_check},
      {"autogain unset leaves the camera alone",
       PROP_AUTOGAIN,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.autogain, nullptr); },
       {},
       true,
       no_check},
      {"exposure under the default Once",
       PROP_EXPOSURE,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.exposure = 500; },
       {},
       true,
       no_check},
      {"exposure under Off",
       PROP_EXPOSURE,
       [](KsCamerasrc& r, kstest::TestCamera&) {
         // Same value as in the row before; only the automatic mode differs, and that alone makes
         // the write happen.
         r.exposure = 500;
         ks_camera_set_string(&r.autoexposure, "Off");
       },
       {"set_camera_exposure(500)"},
       true,
       no_check},
      {"autoexposure written",
       PROP_AUTOEXPOSURE,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"set_camera_auto_exposure(Once)"},
       true,
       no_check},
      {"autoexposure unset",
       PROP_AUTOEXPOSURE,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.autoexposure, nullptr); },
       {},
       true,
       no_check},
      {"pixel format read from the camera",
       PROP_PIXEL_FORMAT,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.pixel_format = "BayerRG8"; },
       {"get_pixel_format()", "set_pixel_format(BayerRG8)"},
       true,
       [](const KsCamerasrc& r) { EXPECT_STREQ(r.pixel_format, "BayerRG8"); }},
      {"unreadable pixel format",
       PROP_PIXEL_FORMAT,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.pixel_format_readable = false; },
       {"get_pixel_format()"},
       false,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.pixel_format, nullptr); }},
      {"empty pixel format name",
       PROP_PIXEL_FORMAT,
       [](KsCamerasrc&, kstest::TestCamera& c) { c.pixel_format = ""; },
       {"get_pixel_format()"},
       false,
       [](const KsCamerasrc& r) { EXPECT_EQ(r.pixel_format, nullptr); }},
      {"pixel format given",
       PROP_PIXEL_FORMAT,
       [](KsCamerasrc& r, kstest::TestCamera&) { ks_camera_set_string(&r.pixel_format, "RGB8"); },
       {"set_pixel_format(RGB8)"},
       true,
       no_check},
      {"continuous mode",
       PROP_CONTINUOUS,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"set_camera_mode(true, Software, FrameBurstStart)"},
       true,
       no_check},
      {"triggered mode",
       PROP_CONTINUOUS,
       [](KsCamerasrc& r, kstest::TestCamera&) {
         // One property carries three fields: PROP_CONTINUOUS sends the mode together with the
         // trigger source and selector, so all of them must be in the record before it is
         // dispatched.
         r.continuous = FALSE;
         ks_camera_set_string(&r.trigger_source, "Line0");
         ks_camera_set_string(&r.trigger_selector, "FrameStart");
       },
       {"set_camera_mode(false, Line0, FrameStart)"},
       true,
       no_check},
      {"triggered mode without a source",
       PROP_CONTINUOUS,
       [](KsCamerasrc& r, kstest::TestCamera&) {
         // Triggered mode cannot work without a source, so the setter fails before it reaches the
         // backend.
         r.continuous = FALSE;
         ks_camera_set_string(&r.trigger_source, nullptr);
       },
       {},
       false,
       no_check},
      {"continuous mode without a selector",
       PROP_CONTINUOUS,
       [](KsCamerasrc& r, kstest::TestCamera&) {
         // A missing selector is no obstacle in continuous mode: the call is still made, and the
         // log shows nothing in the selector's place.
         ks_camera_set_string(&r.trigger_selector, nullptr);
       },
       {"set_camera_mode(true, Software, )"},
       true,
       no_check},
      {"flipx",
       PROP_FLIPX,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.flipx = 5; },
       {"set_boolean_feature_value(ReverseX, true)"},
       true,
       no_check},
      {"flipy",
       PROP_FLIPY,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"set_boolean_feature_value(ReverseY, false)"},
       true,
       no_check},
      {"black level",
       PROP_BLACKLEVEL,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.blacklevel = 4; },
       {"set_camera_black_level(4)"},
       true,
       no_check},
      {"gamma",
       PROP_GAMMA,
       [](KsCamerasrc&, kstest::TestCamera&) {},
       {"set_camera_gamma(1)"},
       true,
       no_check},
      {"binning",
       PROP_BINNINGV,
       [](KsCamerasrc& r, kstest::TestCamera&) { r.binningv = 2; },
       {"set_camera_binningv(2)"},
       true,
       no_check},
  };
  // Connects once for all rows. The loop initialises the record again but never selects again, so
  // the rows rely on init keeping the chosen backend.
  connect();
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ks_camera_init(&rec, CAMERA_TYPE_FLIR);
    // Init has just cleared this flag, and it is set by hand so that no row has to connect again
    // and add calls of its own.
    rec.connected = true;
    // Drops the failures, values and log of the previous row. It has to come before arrange, which
    // scripts the camera for this one.
    cam->reset(CAMERA_TYPE_FLIR);
    c.arrange(rec, *cam);
    EXPECT_EQ(ks_camera_set_properties(&rec, c.id), c.result);
    EXPECT_EQ(cam->settings_calls(), c.calls);
    c.check(rec);
  }
}

// Calls the setters directly and not through the dispatch, so the messages seen are their own. One
// capture spans all the calls, which works because the four texts differ.
TEST_F(Layer, SizeAndRateMessages) {
  connect();
  kstest::LogCapture log("gstksllib");
  cam->failing = {"get_integer_feature_value"};
  // Width and height are still 0 here, so both setters must read the camera first, and the
  // scripted failure stops them there.
  EXPECT_FALSE(ks_camera_set_width(&rec, "Width"));
  EXPECT_FALSE(ks_camera_set_height(&rec, "Height"));
  cam->failing = {};
  // setfps is off, so this only reads the rate back: 30 is logged with six decimals, as 30.000000.
  EXPECT_TRUE(ks_camera_set_frame_rate(&rec, "AcquisitionFrameRate"));
  cam->failing = {"get_camera_frame_rate"};
  EXPECT_FALSE(ks_camera_set_frame_rate(&rec, "AcquisitionFrameRate"));
  EXPECT_TRUE(log.has(GST_LEVEL_INFO, "Invalid camera width\n"));
  EXPECT_TRUE(log.has(GST_LEVEL_INFO, "Invalid camera height\n"));
  EXPECT_TRUE(log.has(GST_LEVEL_INFO, "Current frame rate: 30.000000\n"));
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Failed to get resulting fps\n"));
}

TEST_F(Layer, RecordOwnsItsStringsAndNeverTheBackends) {
  connect();
  // The read-back name is the record's own copy: a later change of the
  // backend's storage does not reach it, and init frees only the copy.
  ASSERT_TRUE(ks_camera_set_pixel_format(&rec, "PixelFormat"));
  // Compares addresses, not text: equal pointers would mean that the record had kept the backend's
  // storage and would later free it.
  EXPECT_NE(rec.pixel_format, cam->pixel_format.c_str());
  cam->pixel_format = "BayerGB8";
  EXPECT_STREQ(rec.pixel_format, "Mono8");

  // Replacing defaults and copies alike; the sanitizer build sees any free of
  // a constant, double free or leak.
  ks_camera_set_string(&rec.autogain, "Once");
  ks_camera_set_string(&rec.autogain, "Continuous");
  // Passes through null on purpose: the old string is released, and the next call has to cope with
  // a field that holds nothing.
  ks_camera_set_string(&rec.trigger_source, nullptr);
  ks_camera_set_string(&rec.trigger_source, "Line1");
  EXPECT_STREQ(rec.autogain, "Continuous");
  EXPECT_STREQ(rec.trigger_source, "Line1");
  // A field set to its own string keeps it.
  ks_camera_set_string(&rec.autogain, rec.autogain);
  // Source and field were the same pointer in the call above, so a setter that freed the old
  // string before copying would read freed memory.
  EXPECT_STREQ(rec.autogain, "Continuous");
  // Init on a record full of copies frees them and brings back the defaults; pixel_format returns
  // to null, which again means that the camera's own format is used.
  ks_camera_init(&rec, CAMERA_TYPE_FLIR);
  EXPECT_EQ(rec.pixel_format, nullptr);
  EXPECT_STREQ(rec.autogain, "Off");
  EXPECT_STREQ(rec.trigger_source, "Software");
}

}  // namespace
