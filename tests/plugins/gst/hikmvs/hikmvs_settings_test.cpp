// hikcamsrc over the MVS backend: the camera settings its start applies
// (clamped into the camera's ranges, enumeration names looked up before the
// SDK sees them, supported values listed on refusal), and the backend's
// typed feature accessors and table.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "gst_test_support.h"
#include "hikmvs_test_support.h"

namespace {

using hiktest::calls;
using hiktest::calls_named;
using hiktest::calls_on;
using hiktest::kMvs;
using Lines = std::vector<std::string>;

// Builds the block printed when an enumeration name is refused: a blank line, a heading, one
// starred line per name and a closing blank line. The console checks compare whole strings, so the
// names must be given in the order in which the backend prints them, and an empty list would still
// give heading and rule.
std::string listing(const char* feature, std::initializer_list<const char*> names) {
  std::string text = std::string("\nSupported ") + feature + " values\n" +
                     "-----------------------------------------------------\n";
  for (const char* name : names) text += std::string("* ") + name + "\n";
  return text + "\n";
}

// Formats two doubles with GLib's printf, so %f gives six decimals as in the expected console
// lines. The text is copied into a std::string before g_free, because g_strdup_printf hands its
// allocation to the caller.
std::string printed(const char* format, double a, double b) {
  gchar* text = g_strdup_printf(format, a, b);
  std::string result = text;
  g_free(text);
  return result;
}

// The console of a start at print level 4 without the two progress lines.
std::string settings_console(std::string console) {
  // Removes only the first occurrence of each progress line, so a line printed twice would still
  // show up in the comparison. A line that is absent is skipped, which lets the same helper serve
  // starts at lower print levels.
  for (const char* progress :
       {"[hikvision] camera enumeration completed\n\n", "[hikvision] Image grab started\n"}) {
    const size_t at = console.find(progress);
    if (at != std::string::npos) console.erase(at, std::strlen(progress));
  }
  return console;
}

// The tail of a logged call that returned an error, for example "(TriggerSelector, 3)" followed by
// " = " and the code as a signed decimal. Callers cast the SDK constant to int first so that the
// digits match the log.
std::string failed(int code) { return " = " + std::to_string(code); }

// Each test begins on a reset bench and must leave no MVS handle open, so a start or stop path
// that leaks its handle fails here even when the test's own checks pass. Tests that loop over rows
// also reset the bench per row, since SetUp runs only once for the whole loop.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { hiktest::reset_bench(); }
  void TearDown() override { EXPECT_EQ(camsim_live_handles(kMvs), 0); }
  // Starts "hikcamsrc <properties>" and streams one frame.
  void start(const std::string& properties, hiktest::Run* run) {
    // The caller's properties come after num-buffers=1, so a row that names num-buffers=0
    // overrides it and ends without needing a frame. The end-of-stream check is non-fatal: the
    // caller still goes on to compare console and calls.
    hiktest::run("hikcamsrc name=src num-buffers=1 " + properties + " ! fakesink name=sink", run);
    EXPECT_TRUE(run->result.eos) << run->result.error;
  }
};

// The numeric settings are clamped into the camera's range (gain 0-20,
// exposure 15-2500000, gamma 0-4, black level 0-4095) and written.
TEST_F(Settings, NumericValuesAreClampedIntoTheCameraRange) {
  // The frame rate limits are read from the bench rather than written into the rows. They are
  // narrowed to float before formatting and comparing, because a limit with no exact float form
  // would otherwise differ in its digits from the value that is written.
  double rate_min = 0;
  double rate_max = 0;
  camsim_get_float(kMvs, 0, "AcquisitionFrameRate", nullptr, &rate_min, &rate_max);
  const float fps_max = static_cast<float>(rate_max);
  const std::string fps_range =
      printed("[hikvision] fps range, min - %f, max - %f\n", static_cast<float>(rate_min), fps_max);
  // The written value is held as a double for integer features too, so that one table covers both
  // kinds of node.
  struct Row {
    std::string properties;
    const char* feature;
    double written;
    std::string console;  // at print level 4
  };
  // Offsets are cut to the room left beside the image and then rounded down to a multiple of 16.
  // With width=1280 on a 1440 sensor the limit is 160, so 100 becomes 96 and 5 becomes 0; with
  // height=1000 the limit is 1080 - 1000 = 80, so 100 becomes 80. At full width the limit is 0 and
  // any offset ends there. A fractional black level is truncated, 10.9 to 10, without a message.
  // fps=1 is written as asked yet still prints the range, while fps=30 prints nothing.
  const Row rows[] = {
      {"gain=50", "Gain", 20,
       "[hikvision] \ngain value beyond range, min: 0.000000, max: 20.000000\n"
       "[hikvision] setting gain to 20.000000\n"},
      {"gain=7.5", "Gain", 7.5, ""},
      {"autoexposure=Off exposure=5", "ExposureTime", 15,
       "[hikvision] \nexposure value beyond range, min: 15.000000, max: 2500000.000000\n"
       "[hikvision] setting exposure to 15.000000\n"},
      {"gamma=5", "Gamma", 4,
       "[hikvision] \ngamma value beyond range, min: 0.000000, max: 4.000000\n"
       "[hikvision] setting gamma to 4.000000\n"},
      {"gamma=0.5", "Gamma", 0.5, ""},
      {"blacklevel=10.9", "BlackLevel", 10, ""},
      {"blacklevel=5000", "BlackLevel", 4095,
       "[hikvision] blacklevel beyond range, min: 0, max: 4095\n"
       "[hikvision] setting blacklevel to 4095\n"},
      {"width=1280 offsetx=100", "OffsetX", 96, "[hikvision] setting camera offsetx to 96\n"},
      {"width=1280 offsetx=5", "OffsetX", 0, "[hikvision] setting camera offsetx to 0\n"},
      // Multiples of 8 (the camera's increment) that are not multiples of 16.
      {"width=1280 offsetx=104", "OffsetX", 96, "[hikvision] setting camera offsetx to 96\n"},
      {"height=1000 offsety=72", "OffsetY", 64, "[hikvision] setting camera offsety to 64\n"},
      {"height=1000 offsety=100", "OffsetY", 80,
       "[hikvision] provided offsety not within range\n"
       "[hikvision] \tmin offsety - 0, max offsety - 80\n"
       "[hikvision] setting camera offsety to 80\n"},
      {"offsetx=9", "OffsetX", 0,
       "[hikvision] provided offsetx not within range\n"
       "[hikvision] \tmin offsetx - 0, max offsetx - 0\n"
       "[hikvision] setting camera offsetx to 0\n"},
      {"setfps=true fps=0.5", "AcquisitionFrameRate", 1, fps_range},
      {"setfps=true fps=1", "AcquisitionFrameRate", 1, fps_range},
      {"setfps=true fps=500", "AcquisitionFrameRate", fps_max, fps_range},
      {"setfps=true fps=30", "AcquisitionFrameRate", 30, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties);
    // Without a reset per row, a value left by the row before could satisfy the check, as with the
    // neighbouring rows that all expect an offset of 96 or 0.
    hiktest::reset_bench();
    hiktest::Run run;
    start("haldebug=4 " + row.properties, &run);
    // The node's own type picks the reader, since BlackLevel and the offsets are integer nodes
    // while gain, exposure, gamma and frame rate are floats. The comparison is exact: the expected
    // values are whole numbers, halves, or a limit that was already narrowed to float.
    const bool integer =
        camsim_node_type_of(kMvs, 0, CAMSIM_MAP_DEVICE, row.feature) == CAMSIM_NODE_INTEGER;
    EXPECT_EQ(integer ? static_cast<double>(hiktest::int_of(row.feature))
                      : hiktest::float_of(row.feature),
              row.written);
    EXPECT_EQ(settings_console(run.console), row.console);
  }
}

// The range message appears from level 3 and the value message from level 4, so level 3 shows one
// line and level 4 both. The gain check after each start shows that clamping 50 to 20 does not
// depend on the level, even at 0 where nothing is printed.
TEST_F(Settings, RangeMessagesFollowThePrintLevel) {
  const char range[] = "[hikvision] \ngain value beyond range, min: 0.000000, max: 20.000000\n";
  const char value[] = "[hikvision] setting gain to 20.000000\n";
  const struct {
    int level;
    std::string console;
  } rows[] = {{0, ""}, {2, ""}, {3, range}, {4, std::string(range) + value}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    hiktest::reset_bench();
    hiktest::Run run;
    start("gain=50 haldebug=" + std::to_string(row.level), &run);
    EXPECT_EQ(settings_console(run.console), row.console);
    EXPECT_EQ(hiktest::float_of("Gain"), 20);
  }
}

// Unlike gain or exposure, an oversized width or height is not clamped: the setting is dropped
// with one console line and one element warning, and the start still succeeds.
TEST_F(Settings, SizesAboveTheMaximumAreRefusedAndTheCameraKeepsItsOwn) {
  const struct {
    const char* properties;
    const char* feature;
    int64_t kept;
    const char* console;
    const char* warning;
  } rows[] = {
      {"width=2000", "Width", 1440,
       "[hikvision] mvs_set_camera_width: invalid width, maxwidth is 1440\n",
       "Could not set camera width, ignoring"},
      {"height=1200", "Height", 1080,
       "[hikvision] mvs_set_camera_height: invalid height, maxheight is 1080\n",
       "Could not set camera height, ignoring"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.properties);
    hiktest::reset_bench();
    // The capture has to exist before the start, because the warning is logged while the element
    // applies its settings.
    kstest::LogCapture log("hikcamsrc", GST_LEVEL_WARNING);
    hiktest::Run run;
    start(std::string("haldebug=1 ") + row.properties, &run);
    EXPECT_EQ(run.console, row.console);
    EXPECT_EQ(hiktest::int_of(row.feature), row.kept);
    // Read once after the settings, for the caps; never written.
    EXPECT_EQ(calls_on(row.feature).size(), 1u);
    // rfind with position 0 can match only at the start of the string, so this is a prefix test:
    // the single call on the feature must be a read.
    for (const std::string& call : calls_on(row.feature)) {
      EXPECT_EQ(call.rfind("MV_CC_GetIntValueEx(", 0), 0u) << call;
    }
    EXPECT_TRUE(log.has(GST_LEVEL_WARNING, row.warning));
  }
}

// The caps describe the bytes the camera delivers, also when it refused or
// adjusted the size or format asked for.
TEST_F(Settings, TheCapsDescribeTheFramesTheCameraDelivers) {
  // A null camera_format leaves the bench's format alone; otherwise that format is put on the
  // camera before the element opens it.
  struct Row {
    kstest::Properties properties;
    int width;
    int height;
    const char* caps;
    const char* camera_format = nullptr;  // the camera's before start
  };
  // The second row asks for the unbinned 1440x1080 together with 2x2 binning, and the announced
  // size must be the binned one, 1440 / 2 = 720 by 1080 / 2 = 540. Mono10 is a name the backend
  // refuses, so the camera stays on its Bayer format in the third row, while in the last it starts
  // from BGR8Packed and ends as UYVY.
  const Row rows[] = {
      {{{"width", "2000"}, {"height", "3000"}}, 1440, 1080, "video/x-bayer rggb"},
      {{{"binningh", "2"}, {"binningv", "2"}, {"width", "1440"}, {"height", "1080"}},
       720,
       540,
       "video/x-bayer rggb"},
      {{{"pixel-format", "Mono10"}}, 1440, 1080, "video/x-bayer rggb"},
      // A camera left in a format the backend cannot name reads back as
      // YUV422_8_UYVY; announced once the camera has taken it.
      {{{"pixel-format", "Mono10"}}, 1440, 1080, "video/x-raw UYVY", "BGR8Packed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caps + std::string(" ") + std::to_string(row.width));
    hiktest::reset_bench();
    if (row.camera_format != nullptr) {
      // A fatal check, because a camera that did not take the format would leave the row testing
      // the default one instead.
      ASSERT_TRUE(camsim_set_enum(kMvs, 0, "PixelFormat", row.camera_format));
    }
    kstest::expect_frame_as_announced("hikcamsrc", row.properties, row.width, row.height, row.caps);
  }
}

// Names the table does not hold never reach the SDK (except pixel formats,
// as -1); each refusal lists the camera's values that the table can name.
TEST_F(Settings, RefusedEnumerationNamesListTheSupportedValues) {
  const std::string range = failed(static_cast<int>(MV_E_GC_RANGE));
  // The trigger settings go with the mode step; its warning offers both.
  const std::string triggers =
      "; in force: On; the camera offers: triggersource: Software; triggerselector: "
      "FrameBurstStart";
  struct Row {
    const char* properties;
    std::string console;  // at print level 1
    const char* feature;  // its calls are checked
    Lines feature_calls;  // the last read is the one for the warning on the bus
    std::string warning;
  };
  const Row rows[] = {
      {"autogain=off",
       listing("GainAuto", {"Off", "Once", "Continuous"}),
       "GainAuto",
       {"MV_CC_GetEnumValue(GainAuto) = 0 [Off]", "MV_CC_GetEnumValue(GainAuto) = 0 [Off]"},
       "The camera did not take autogain=off; in force: Off; the camera offers: Off, Once, "
       "Continuous"},
      {"autoexposure=continuous",
       listing("ExposureAuto", {"Off", "Once", "Continuous"}),
       "ExposureAuto",
       {"MV_CC_GetEnumValue(ExposureAuto) = 0 [Off]", "MV_CC_GetEnumValue(ExposureAuto) = 0 [Off]"},
       "The camera did not take autoexposure=continuous; in force: Off; the camera offers: Off, "
       "Once, Continuous"},
      {"continuous=false triggersource=Line1 num-buffers=0",
       listing("TriggerSource", {"Software"}),
       "TriggerSource",
       {"MV_CC_GetEnumValue(TriggerSource) = 0 [Line0]",
        "MV_CC_GetEnumValue(TriggerSource) = 0 [Line0]"},
       "The camera did not take continuous=false (triggersource=Line1, "
       "triggerselector=FrameBurstStart)" +
           triggers},
      {"continuous=false triggerselector=AcquisitionStart num-buffers=0",
       listing("TriggerSelector", {"FrameBurstStart"}),
       "TriggerSelector",
       {"MV_CC_GetEnumValue(TriggerSelector) = 0 [FrameBurstStart]",
        "MV_CC_GetEnumValue(TriggerSelector) = 0 [FrameBurstStart]"},
       "The camera did not take continuous=false (triggersource=Software, "
       "triggerselector=AcquisitionStart)" +
           triggers},
      {"continuous=false triggerselector=FrameStart num-buffers=0",
       "[hikvision] Failed! setting enum value\n" + listing("TriggerSelector", {"FrameBurstStart"}),
       "TriggerSelector",
       {"MV_CC_SetEnumValue(TriggerSelector, 3)" + range,
        "MV_CC_GetEnumValue(TriggerSelector) = 0 [FrameBurstStart]",
        "MV_CC_GetEnumValue(TriggerSelector) = 0 [FrameBurstStart]"},
       "The camera did not take continuous=false (triggersource=Software, "
       "triggerselector=FrameStart)" +
           triggers},
      {"pixel-format=Mono10",
       "[hikvision] Failed! setting enum value\n[hikvision] FAILED! to set pixel format\n" +
           listing("PixelFormat", {"Mono8", "BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8",
                                   "RGB8Packed", "YUV422_8_UYVY"}),
       "PixelFormat",
       {"MV_CC_SetEnumValue(PixelFormat, 4294967295)" + range,
        "MV_CC_GetEnumValue(PixelFormat) = 0 [BayerRG8]",
        // read back for the caps: the camera kept its own, which it takes
        // again to confirm it
        "MV_CC_GetEnumValue(PixelFormat) = 0 [BayerRG8]",
        "MV_CC_SetEnumValue(PixelFormat, 17301513) = 0 [BayerRG8]",
        "MV_CC_GetEnumValue(PixelFormat) = 0 [BayerRG8]"},
       "The camera did not take pixel-format=Mono10; in force: BayerRG8; the camera offers: "
       "Mono8, BayerGR8, BayerRG8, BayerGB8, BayerBG8, RGB8Packed, YUV422_8_UYVY"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties);
    hiktest::reset_bench();
    hiktest::Run run;
    start(std::string("haldebug=1 ") + row.properties, &run);
    EXPECT_EQ(run.console, row.console);
    EXPECT_EQ(calls_on(row.feature), row.feature_calls);
    // One warning per refused setting, also at print level 0.
    ASSERT_EQ(run.result.warnings.size(), 1u);
    EXPECT_EQ(run.result.warnings[0].text, row.warning);
  }
}

// Refusals reach the bus whatever the print level, once per start, with the
// property, the value asked and the value in force in the details as well.
TEST_F(Settings, EveryRefusalIsOneWarningOnTheBus) {
  hiktest::Run run;
  hiktest::run("hikcamsrc name=src num-buffers=3 width=5000 pixel-format=RGB8 ! fakesink name=sink",
               &run);
  EXPECT_TRUE(run.result.eos) << run.result.error;
  ASSERT_EQ(run.result.warnings.size(), 2u);
  EXPECT_EQ(run.result.warnings[0].text, "The camera did not take width=5000; in force: 1440");
  EXPECT_EQ(run.result.warnings[0].details,
            "details, property=(string)width, asked=(string)5000, in-force=(string)1440, "
            "offered=(string)\"\";");
  EXPECT_EQ(run.result.warnings[1].text,
            "The camera did not take pixel-format=RGB8; in force: BayerRG8; the camera offers: "
            "Mono8, BayerGR8, BayerRG8, BayerGB8, BayerBG8, RGB8Packed, YUV422_8_UYVY");
  EXPECT_NE(run.result.warnings[1].details.find("property=(string)pixel-format, "
                                                "asked=(string)RGB8, in-force=(string)BayerRG8"),
            std::string::npos)
      << run.result.warnings[1].details;
  // Settings the camera took leave no warning.
  hiktest::reset_bench();
  hiktest::Run clean;
  hiktest::run("hikcamsrc name=src num-buffers=3 width=640 pixel-format=Mono8 ! fakesink", &clean);
  EXPECT_TRUE(clean.result.eos) << clean.result.error;
  EXPECT_TRUE(clean.result.warnings.empty());
}

TEST_F(Settings, TriggerModeGoesOnBeforeSelectorAndSource) {
  // In triggered mode the single requested buffer costs exactly one TriggerSoftware command, and
  // AcquisitionMode is not written at all. In free-running mode the trigger is switched off before
  // the acquisition mode is set.
  const struct {
    const char* properties;
    Lines trigger_calls;
  } rows[] = {
      {"continuous=false",
       {"MV_CC_SetEnumValue(TriggerMode, 1) = 0 [On]",
        "MV_CC_SetEnumValue(TriggerSelector, 6) = 0 [FrameBurstStart]",
        "MV_CC_SetEnumValue(TriggerSource, 7) = 0 [Software]",
        "MV_CC_SetCommandValue(TriggerSoftware) = 0"}},
      // The selector and source are left alone in free-running mode.
      {"continuous=true triggersource=Line1",
       {"MV_CC_SetEnumValue(TriggerMode, 0) = 0 [Off]",
        "MV_CC_SetEnumValue(AcquisitionMode, 2) = 0 [Continuous]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.properties);
    hiktest::reset_bench();
    hiktest::Run run;
    start(row.properties, &run);
    // One predicate collects every key starting with the seven letters "Trigger" plus
    // AcquisitionMode into a single list. Separate lists per feature would lose the order between
    // the features, which is what this test is about.
    EXPECT_EQ(calls([](const camsim_call& c) {
                return std::strncmp(c.key, "Trigger", 7) == 0 ||
                       std::string(c.key) == "AcquisitionMode";
              }),
              row.trigger_calls);
  }
}

// Region0 is selected again before each axis, so neither write relies on a selector left by the
// other. The factors 2 and 4 go out as the enumeration values themselves.
TEST_F(Settings, BinningSendsTheFactorAsTheEnumerationValue) {
  hiktest::Run run;
  start("binningh=2 binningv=4", &run);
  EXPECT_EQ(calls([](const camsim_call& c) { return std::strncmp(c.key, "Binning", 7) == 0; }),
            (Lines{"MV_CC_SetEnumValue(BinningSelector, 0) = 0 [Region0]",
                   "MV_CC_SetEnumValue(BinningHorizontal, 2) = 0 [BinningHorizontal2]",
                   "MV_CC_SetEnumValue(BinningSelector, 0) = 0 [Region0]",
                   "MV_CC_SetEnumValue(BinningVertical, 4) = 0 [BinningVertical4]"}));
  // The binned size is read back and streamed.
  EXPECT_EQ(run.property("src", "width"), "720");
  // 1080 / 4 = 270 lines and 1440 / 2 = 720 columns. The bench's Bayer format takes one byte per
  // pixel, so the buffer below must hold 720 * 270 = 194400 bytes.
  EXPECT_EQ(run.property("src", "height"), "270");
  ASSERT_EQ(run.buffers.size(), 1u);
  EXPECT_EQ(gst_buffer_get_size(run.buffers[0]), 720u * 270u);
}

TEST_F(Settings, ACameraFormatOutsideTheTableReadsAsUyvy) {
  // Mono10 is put on the camera directly, with no pixel-format property given, so the element has
  // to cope with whatever format it finds.
  ASSERT_TRUE(camsim_set_enum(kMvs, 0, "PixelFormat", "Mono10"));
  hiktest::Run run;
  start("", &run);
  EXPECT_EQ(run.property("src", "pixel-format"), "YUV422_8_UYVY");
  // Start writes that format back, so the camera and the caps agree.
  EXPECT_EQ(hiktest::entry_of("PixelFormat"), "YUV422_8_UYVY");
  ASSERT_EQ(run.buffers.size(), 1u);
  // UYVY packs two pixels into four bytes, hence the factor 2: 1440 * 1080 * 2 = 3110400 bytes. A
  // frame still in the old format would not have to match this size.
  EXPECT_EQ(gst_buffer_get_size(run.buffers[0]), 1440u * 1080u * 2);
}

TEST_F(Settings, FrameRateReadBackIsTheResultingRate) {
  hiktest::Run run;
  start("setfps=true fps=30", &run);
  // The property is captured as text and must be parsed back; 30 has an exact float form, so
  // equality is reliable here.
  EXPECT_EQ(std::stod(run.property("src", "fps")), 30.0);
  EXPECT_EQ(calls_on("AcquisitionFrameRateEnable"),
            Lines{"MV_CC_SetBoolValue(AcquisitionFrameRateEnable, true) = 0"});
}

// Each failing settings call: its message at print level 1; the start goes
// on and the stream runs.
TEST_F(Settings, FailingSdkCallsPrintTheirMessageAndTheStartGoesOn) {
  const char boolean[] = "[hikvision] failed, setting boolean value\n";
  const char integer[] = "[hikvision] failed, setting int value. \n";
  const char real[] = "[hikvision] failed, setting float value. \n";
  const char enumeration[] = "[hikvision] Failed! setting enum value\n";
  // Each row names the SDK call and feature key that fail, the properties needed for the start to
  // reach that call, and the exact console text. Empty properties mean a default start already
  // makes the call. An empty console means the failure is passed over silently at level 1. Where
  // setting an enumeration fails, GainAuto, ExposureAuto and TriggerSource add the listing of
  // supported values; the binning, gamma selector and exposure mode rows do not.
  const struct {
    const char* call;
    const char* key;
    const char* properties;
    std::string console;
  } rows[] = {
      {"MV_CC_SetEnumValue", "BinningSelector", "", enumeration},
      {"MV_CC_SetEnumValue", "BinningVertical", "", enumeration},
      {"MV_CC_GetIntValueEx", "WidthMax", "", ""},
      {"MV_CC_SetIntValue", "Height", "", integer},
      {"MV_CC_SetBoolValue", "ReverseX", "", boolean},
      {"MV_CC_GetEnumValue", "PixelFormat", "", ""},
      {"MV_CC_GetIntValueEx", "OffsetX", "offsetx=0",
       "[hikvision] failed getting offsetx min/max\n"},
      {"MV_CC_GetIntValueEx", "OffsetY", "offsety=0",
       "[hikvision] failed getting offsety min/max\n"},
      {"MV_CC_SetIntValue", "OffsetY", "offsety=0", integer},
      {"MV_CC_SetBoolValue", "AcquisitionFrameRateEnable", "",
       std::string(boolean) + "[hikvision] failed to set frame rate enable\n"},
      {"MV_CC_GetFloatValue", "AcquisitionFrameRate", "setfps=true fps=30", ""},
      {"MV_CC_SetFloatValue", "AcquisitionFrameRate", "setfps=true fps=30", real},
      {"MV_CC_GetFloatValue", "ResultingFrameRate", "", "[hikvision] failed to get frame rate\n"},
      {"MV_CC_SetBoolValue", "BlackLevelEnable", "",
       std::string(boolean) + "[hikvision] failed to enable black level\n"},
      {"MV_CC_GetIntValueEx", "BlackLevel", "", "[hikvision] failed to get min/max blacklevel\n"},
      {"MV_CC_SetIntValue", "BlackLevel", "", integer},
      {"MV_CC_SetEnumValue", "GainAuto", "",
       enumeration + listing("GainAuto", {"Off", "Once", "Continuous"})},
      {"MV_CC_GetFloatValue", "Gain", "", ""},
      {"MV_CC_SetFloatValue", "Gain", "", real},
      {"MV_CC_SetBoolValue", "GammaEnable", "", boolean},
      {"MV_CC_SetEnumValue", "GammaSelector", "", enumeration},
      {"MV_CC_SetFloatValue", "Gamma", "", real},
      {"MV_CC_SetEnumValue", "TriggerMode", "",
       std::string(enumeration) + "[hikvision] FAILED! setting trigger mode to off\n"},
      {"MV_CC_SetEnumValue", "AcquisitionMode", "",
       std::string(enumeration) + "[hikvision] FAILED! setting acquisition mode\n"},
      {"MV_CC_SetEnumValue", "TriggerMode", "continuous=false", enumeration},
      {"MV_CC_SetEnumValue", "TriggerSource", "continuous=false num-buffers=0",
       enumeration + listing("TriggerSource", {"Software"})},
      {"MV_CC_SetEnumValue", "ExposureAuto", "",
       enumeration + listing("ExposureAuto", {"Off", "Once", "Continuous"})},
      {"MV_CC_SetEnumValue", "ExposureMode", "autoexposure=Off exposure=5000", enumeration},
      {"MV_CC_SetFloatValue", "ExposureTime", "autoexposure=Off exposure=5000", real},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.call) + " " + row.key);
    hiktest::reset_bench();
    // The failure is armed after the reset and before the start, so it meets the calls that the
    // start makes. That the start survives is checked inside start(), which expects the stream to
    // reach its end.
    camsim_fail_call(kMvs, row.call, row.key, static_cast<int>(MV_E_UNKNOW), 0, 1);
    hiktest::Run run;
    // An unreadable format leaves the record without one; the caps take
    // the format read back after the settings.
    start(std::string("haldebug=1 ") + row.properties, &run);
    EXPECT_EQ(run.console, row.console);
  }
}

// --- The backend's table, for what the element does not show ---------------

class Table : public hiktest::Opened {};

TEST_F(Table, SlotsAreFilledAtEveryCall) {
  // The loop below reads the struct as an array of pointers, which holds only while exactly 38
  // pointer-sized slots precede the handle. Adding or removing a slot stops the build here, and
  // the empty slot numbers must then be revised as well.
  static_assert(offsetof(camera_dev, handle) == 38 * sizeof(void*), "38 slots before the data");
  auto slots = [&] { return reinterpret_cast<void* const*>(dev); };
  for (size_t slot = 0; slot < 38; ++slot) {
    // Comparing the two booleans checks both directions: these four slots must be null and the
    // other 34 must not be.
    const bool empty = slot == 8 || slot == 34 || slot == 35 || slot == 37;
    EXPECT_EQ(slots()[slot] == nullptr, empty) << "slot " << slot;
  }
  // Two slots are blanked by hand, and the next request for the backend must return the same
  // object with both filled again. A table filled only on first use would leave them null.
  dev->init = nullptr;
  dev->soft_trigger = nullptr;
  EXPECT_EQ(hiktest::backend(), dev);
  EXPECT_NE(dev->init, nullptr);
  EXPECT_NE(dev->soft_trigger, nullptr);
  EXPECT_NE(dev->print_level, nullptr);
  // Refilling the slots must not disturb the data behind them: the handle that was open before the
  // call is still there.
  EXPECT_NE(dev->handle, nullptr);
  EXPECT_STREQ(dev->get_feature_name(PROP_FLIPX), "ReverseX");
  EXPECT_STREQ(dev->get_feature_name(PROP_CONTINUOUS), "TriggerMode");
  // A property can lack a feature name here even though the enumeration table has a group for that
  // feature, so callers must be ready for null.
  EXPECT_EQ(dev->get_feature_name(PROP_TRIGGERSOURCE), nullptr);
}

// Every row of the enumeration table reaches the SDK with its value.
TEST_F(Table, EnumerationTableValues) {
  const struct {
    const char* feature;
    const char* entry;
    int64_t value;
  } rows[] = {
      {"PixelFormat", "Mono8", 0x01080001},
      {"PixelFormat", "RGB8Packed", 0x02180014},
      {"PixelFormat", "YUV422_8_UYVY", 0x0210001F},
      {"PixelFormat", "BayerGR8", 0x01080008},
      {"PixelFormat", "BayerRG8", 0x01080009},
      {"PixelFormat", "BayerGB8", 0x0108000A},
      {"PixelFormat", "BayerBG8", 0x0108000B},
      {"GainAuto", "Off", 0},
      {"GainAuto", "Once", 1},
      {"GainAuto", "Continuous", 2},
      {"ExposureAuto", "Off", 0},
      {"ExposureAuto", "Once", 1},
      {"ExposureAuto", "Continuous", 2},
      {"ExposureMode", "Timed", 0},
      {"TriggerSource", "Software", 7},
      {"TriggerSelector", "FrameStart", 3},
      {"TriggerSelector", "FrameEnd", 4},
      {"TriggerSelector", "FrameActive", 5},
      {"TriggerSelector", "FrameBurstStart", 6},
      {"TriggerSelector", "FrameBurstEnd", 7},
      {"TriggerMode", "Off", 0},
      {"TriggerMode", "On", 1},
      {"BinningSelector", "Region0", 0},
      {"BinningHorizontal", "BinningHorizontal1", 1},
      {"BinningVertical", "BinningVertical1", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.feature) + " " + row.entry);
    // The log is emptied for each row so that exactly one set call can be expected, free of those
    // made while opening or by earlier rows.
    camsim_log_clear(kMvs);
    // The result is ignored on purpose: the camera refuses some entries, such as FrameEnd, and
    // only the value sent matters here.
    dev->set_enum_feature_value(dev, row.feature, row.entry);
    const Lines sent = calls_named("MV_CC_SetEnumValue");
    ASSERT_EQ(sent.size(), 1u);
    // Position 0 makes this a prefix test. What follows the closing bracket is the camera's
    // answer, which differs between accepted and refused entries.
    EXPECT_EQ(sent[0].find("MV_CC_SetEnumValue(" + std::string(row.feature) + ", " +
                           std::to_string(row.value) + ")"),
              0u)
        << sent[0];
  }
}

TEST_F(Table, UnknownNamesNeverReachTheSdk) {
  // The lookup has to match the feature to a group and then the entry inside that group. Matching
  // an entry anywhere in the table would let GainAuto take "Timed", and treating any row as a
  // group would let "Off" or "NULL" pass as a feature.
  const struct {
    const char* feature;
    const char* entry;
  } rows[] = {
      {"GainAuto", "once"},        // case-sensitive
      {"GainAuto", "Timed"},       // another group's entry
      {"Gain", "Off"},             // a feature without a group
      {"Off", "Once"},             // an entry row is no group
      {"NULL", "GainAuto"},        // nor is a group's end
      {"TriggerSource", "Line0"},  // the camera's, not the table's
      {"TriggerSource", nullptr},
      {nullptr, "Off"},
      {"INVALID", "Off"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.feature ? row.feature : "(null)") + " " +
                 (row.entry ? row.entry : "(null)"));
    camsim_log_clear(kMvs);
    EXPECT_FALSE(dev->set_enum_feature_value(dev, row.feature, row.entry));
    // An empty log means the lookup fails before any SDK call, reads included.
    EXPECT_EQ(camsim_log_size(kMvs), 0u);
  }
  // A known name the camera refuses fails with the SDK's refusal.
  hiktest::Console console;
  // FrameEnd is in the table as 4, so this one does reach the camera. The console capture begins
  // only after the loop, so the expected text holds this refusal alone.
  EXPECT_FALSE(dev->set_enum_feature_value(dev, "TriggerSelector", "FrameEnd"));
  EXPECT_EQ(console.text(), "[hikvision] Failed! setting enum value\n");
}

TEST_F(Table, TypedAccessors) {
  int64_t width = 0;
  EXPECT_TRUE(dev->set_integer_feature_value(dev, "Width", 1280));
  EXPECT_TRUE(dev->get_integer_feature_value(dev, "Width", &width));
  EXPECT_EQ(width, 1280);
  double gain = 0;
  EXPECT_TRUE(dev->set_float_feature_value(dev, "Gain", 7.5));
  EXPECT_TRUE(dev->get_float_feature_value(dev, "Gain", &gain));
  EXPECT_EQ(gain, 7.5);
  EXPECT_TRUE(dev->set_boolean_feature_value(dev, "ReverseY", true));
  int reverse = 0;
  // The value is read from the simulated camera rather than through the backend, so a setter and
  // getter that were wrong in the same way could not hide each other.
  camsim_get_bool(kMvs, 0, "ReverseY", &reverse);
  EXPECT_EQ(reverse, 1);
  // A failed read must leave the caller's variable alone, so width still holds the 1280 read
  // earlier.
  EXPECT_FALSE(dev->get_integer_feature_value(dev, "NoSuchFeature", &width));
  EXPECT_EQ(width, 1280);
}

// Values the SDK's 32-bit integers and floats cannot carry fail with a
// message and send nothing.
TEST_F(Table, ValuesTheSdkCannotCarryAreRefused) {
  camsim_log_clear(kMvs);
  hiktest::Console console;
  // Both integers have all of their low 32 bits clear, so plain truncation would turn 2^33 and
  // -2^32 into a width of 0 instead of an error.
  EXPECT_FALSE(dev->set_integer_feature_value(dev, "Width", int64_t{1} << 33));
  EXPECT_FALSE(dev->set_integer_feature_value(dev, "Width", -(int64_t{1} << 32)));
  EXPECT_FALSE(dev->set_float_feature_value(dev, "Gain", std::nan("")));
  // 1e40 is finite as a double but beyond the largest float, about 3.4e38, so it cannot be
  // narrowed to a finite value.
  EXPECT_FALSE(dev->set_float_feature_value(dev, "Gain", 1e40));
  EXPECT_EQ(console.text(),
            "[hikvision] failed, setting int value. \n"
            "[hikvision] failed, setting int value. \n"
            "[hikvision] failed, setting float value. \n"
            "[hikvision] failed, setting float value. \n");
  EXPECT_EQ(camsim_log_size(kMvs), 0u);
}

// The boolean read asks the SDK; a feature it cannot read leaves the output
// as it was.
TEST_F(Table, BooleanReadGivesTheCamerasValue) {
  camsim_set_bool(kMvs, 0, "ReverseX", 1);
  // The flag starts as the opposite of what the camera holds, so a read that reports success
  // without storing anything is caught.
  bool flag = false;
  EXPECT_TRUE(dev->get_boolean_feature_value(dev, "ReverseX", &flag));
  EXPECT_TRUE(flag);
  camsim_set_bool(kMvs, 0, "ReverseX", 0);
  EXPECT_TRUE(dev->get_boolean_feature_value(dev, "ReverseX", &flag));
  EXPECT_FALSE(flag);
  hiktest::Console console;
  // Set to true so that a failing read that stored false would show. Two failures are tried: a
  // feature that does not exist, and Width, which exists but is an integer.
  flag = true;
  EXPECT_FALSE(dev->get_boolean_feature_value(dev, "NoSuchFeature", &flag));
  EXPECT_FALSE(dev->get_boolean_feature_value(dev, "Width", &flag));
  EXPECT_TRUE(flag) << "output untouched";
  EXPECT_EQ(console.text(),
            "[hikvision] failed, getting boolean value\n"
            "[hikvision] failed, getting boolean value\n");
}

// Property validation keeps NaN out of the element, but the exported layer
// takes any record value: the clamping setters refuse it before the camera.
TEST_F(Table, NotANumberIsRefusedBeforeTheCamera) {
  // NaN compares false with both ends of a range, so a clamp made of comparisons alone would let
  // it through to the camera; each setter therefore needs a test of its own.
  const double nan = std::nan("");
  const struct {
    const char* name;
    // The setters are function pointers stored in the struct, so a row holds a pointer to the data
    // member. The call first picks the slot out of dev and then passes dev again as the explicit
    // first argument.
    bool (*camera_dev::*setter)(camera_dev*, double);
    const char* console;
  } rows[] = {
      {"gain", &camera_dev::set_camera_gain, "[hikvision] gain value is not a number\n"},
      {"exposure", &camera_dev::set_camera_exposure,
       "[hikvision] exposure value is not a number\n"},
      {"gamma", &camera_dev::set_camera_gamma, "[hikvision] gamma value is not a number\n"},
      {"blacklevel", &camera_dev::set_camera_black_level,
       "[hikvision] blacklevel value is not a number\n"},
      {"fps", &camera_dev::set_frame_rate, "[hikvision] fps value is not a number\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    camsim_log_clear(kMvs);
    hiktest::Console console;
    EXPECT_FALSE((dev->*row.setter)(dev, nan));
    EXPECT_EQ(console.text(), row.console);
    // Nothing is logged, so the refusal comes before the setter even asks the camera for its
    // range.
    EXPECT_EQ(camsim_log_size(kMvs), 0u);
  }
}

TEST_F(Table, SizeZeroKeepsTheCameraSize) {
  // Zero counts as success without a write: the caller asked for no particular size, so the
  // camera's own stays.
  ASSERT_TRUE(dev->set_camera_width(dev, 0));
  ASSERT_TRUE(dev->set_camera_height(dev, 0));
  EXPECT_TRUE(calls_named("MV_CC_SetIntValue").empty());
  // The upper limit is inclusive: 1440 is accepted and written, while the larger 2000 is refused
  // in the element's test.
  EXPECT_TRUE(dev->set_camera_width(dev, 1440));  // the maximum itself is fine
  EXPECT_EQ(hiktest::int_of("Width"), 1440);
}

TEST_F(Table, PixelFormatNames) {
  const struct {
    const char* camera;
    const char* reported;
  } rows[] = {
      {"BayerGB8", "BayerGB8"},        {"Mono8", "Mono8"},
      {"RGB8Packed", "RGB8Packed"},    {"YUV422_8_UYVY", "YUV422_8_UYVY"},
      {"BGR8Packed", "YUV422_8_UYVY"}, {"Mono12", "YUV422_8_UYVY"},
  };
  // Formats in the table come back under their own name, and readable ones outside it, such as
  // BGR8Packed and Mono12, come back as YUV422_8_UYVY. The returned name therefore does not prove
  // which format the camera is in.
  for (const auto& row : rows) {
    ASSERT_TRUE(camsim_set_enum(kMvs, 0, "PixelFormat", row.camera));
    EXPECT_STREQ(dev->get_pixel_format(dev), row.reported) << row.camera;
  }
  // A failed read is kept apart from an unknown format: it gives null rather than the UYVY
  // fallback, so callers must check the result before using it as a string.
  camsim_fail_call(kMvs, "MV_CC_GetEnumValue", "PixelFormat", static_cast<int>(MV_E_UNKNOW), 0, 1);
  EXPECT_EQ(dev->get_pixel_format(dev), nullptr);
}

}  // namespace
