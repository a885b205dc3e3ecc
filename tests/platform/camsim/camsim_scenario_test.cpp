// Scenario files read by the simulator: the cameras they name, their events
// on the bench's clock, and the reason for a line they cannot take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "camsim.h"

namespace {

// A scenario file of its own for each test, removed afterwards.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string& text) {
    char name[] = "/tmp/camsim-scenario-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
  }
  ~ScenarioFile() { std::remove(path_.c_str()); }
  ScenarioFile(const ScenarioFile&) = delete;
  ScenarioFile& operator=(const ScenarioFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string load(camsim_sdk sdk, const std::string& path) {
  char error[256] = "unchanged";
  const int loaded = camsim_load_scenario(sdk, path.c_str(), error, sizeof error);
  EXPECT_EQ(loaded != 0, std::string(error).empty()) << error;
  return error;
}

std::string serial_of(camsim_sdk sdk, int camera) {
  camsim_device_info info{};
  EXPECT_TRUE(camsim_camera_info(sdk, camera, &info));
  return info.serial;
}

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    for (camsim_sdk sdk : {CAMSIM_SPINNAKER, CAMSIM_MVS}) {
      camsim_reset(sdk);
      camsim_set_virtual_time(sdk, 1);
    }
  }
  void TearDown() override {
    for (camsim_sdk sdk : {CAMSIM_SPINNAKER, CAMSIM_MVS}) camsim_reset(sdk);
  }
};

TEST_F(Scenario, CamerasReplaceTheDefaultAndEventsComeOnTheClock) {
  const ScenarioFile file(
      "# two MVS cameras, one FLIR camera left as it is\n"
      "mvs camera usb3 serial=00J00000001\n"
      "mvs camera gige serial=00J00000042 model=MV-CA050-10GC name=left\n"
      "mvs at 2.5 unplug 0   # the USB3 one\n"
      "mvs at 4 plug usb3 serial=00J00000077\n"
      "mvs frame 10 drop 1 3\n");
  EXPECT_EQ(load(CAMSIM_MVS, file.path()), "");
  ASSERT_EQ(camsim_camera_count(CAMSIM_MVS), 2);
  EXPECT_EQ(serial_of(CAMSIM_MVS, 0), "00J00000001");
  camsim_device_info info{};
  ASSERT_TRUE(camsim_camera_info(CAMSIM_MVS, 1, &info));
  EXPECT_EQ(info.transport, CAMSIM_GIGE);
  EXPECT_STREQ(info.serial, "00J00000042");
  EXPECT_STREQ(info.model, "MV-CA050-10GC");
  EXPECT_STREQ(info.user_name, "left");
  EXPECT_EQ(camsim_camera_count(CAMSIM_SPINNAKER), 1);  // a line for MVS only

  camsim_advance_time_us(CAMSIM_MVS, 2499999);
  EXPECT_EQ(camsim_camera_count(CAMSIM_MVS), 2);
  camsim_advance_time_us(CAMSIM_MVS, 1);
  ASSERT_EQ(camsim_camera_count(CAMSIM_MVS), 1);
  EXPECT_EQ(serial_of(CAMSIM_MVS, 0), "00J00000042");
  camsim_advance_time_us(CAMSIM_MVS, 1500000);
  ASSERT_EQ(camsim_camera_count(CAMSIM_MVS), 2);
  EXPECT_EQ(serial_of(CAMSIM_MVS, 1), "00J00000077");

  // A reset forgets the scenario.
  camsim_reset(CAMSIM_MVS);
  EXPECT_EQ(camsim_camera_count(CAMSIM_MVS), 1);
  EXPECT_EQ(serial_of(CAMSIM_MVS, 0), "00J80010001");
}

TEST_F(Scenario, AWrongLineIsRefusedWithItsNumberAndReason) {
  const struct {
    const char* line;
    const char* reason;
  } rows[] = {
      {"gige camera", "a line begins with its SDK: mvs or spinnaker"},
      {"mvs", "expected \"camera\", \"at <seconds>\" or \"frame <count>\" after the SDK"},
      {"mvs camera", "a camera needs its transport: usb3 or gige"},
      {"mvs camera firewire", "a camera needs its transport: usb3 or gige"},
      {"spinnaker camera gige", "the Spinnaker stand-in simulates USB3 cameras only"},
      {"mvs camera usb3 colour=red",
       "unknown camera setting \"colour=red\" (serial=, model=, name=)"},
      {"mvs camera usb3 serial=", "the serial must have 1 to 63 characters"},
      {"mvs camera usb3 model=0123456789012345678901234567890123456789012345678901234567890123",
       "the model must have 1 to 63 characters"},
      {"mvs at -1 unplug 0",
       "\"at\" needs seconds from 0 to 1000000 and an event: unplug, plug or drop"},
      {"mvs at nan unplug 0",
       "\"at\" needs seconds from 0 to 1000000 and an event: unplug, plug or drop"},
      {"mvs at 1 explode 0",
       "unknown event: \"unplug <camera>\", \"plug usb3|gige [serial=...]\" or \"drop <camera> "
       "<frames>\""},
      {"mvs at 1 drop 0 0",
       "unknown event: \"unplug <camera>\", \"plug usb3|gige [serial=...]\" or \"drop <camera> "
       "<frames>\""},
      {"mvs at 1 unplug 99999999999999999999",
       "unknown event: \"unplug <camera>\", \"plug usb3|gige [serial=...]\" or \"drop <camera> "
       "<frames>\""},
      {"mvs frame x drop 0 1",
       "\"frame\" needs a frame count from 0 to 1000000 and an event: unplug or drop"},
      {"mvs frame 3 plug usb3", "a camera is plugged in at a time (\"at\"), not at a frame count"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const ScenarioFile file(std::string("# first\n") + row.line + "\n");
    // Each bench reads the lines of its own SDK.
    const camsim_sdk sdk =
        std::string(row.line).rfind("spinnaker", 0) == 0 ? CAMSIM_SPINNAKER : CAMSIM_MVS;
    EXPECT_EQ(load(sdk, file.path()), file.path() + ":2: " + row.reason);
  }
  EXPECT_EQ(load(CAMSIM_MVS, "/nonexistent/scenario.txt"),
            "/nonexistent/scenario.txt: cannot be read");
  const ScenarioFile long_line("mvs camera usb3 " + std::string(2000, 'x') + "\n");
  EXPECT_EQ(load(CAMSIM_MVS, long_line.path()),
            long_line.path() + ":1: a line longer than 1024 characters");
  EXPECT_EQ(camsim_load_scenario(CAMSIM_MVS, nullptr, nullptr, 0), 0);
}

}  // namespace
