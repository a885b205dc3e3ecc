// Every translator at the ends of what its properties accept, on a tensor of
// the exact shape: each frame either carries a result or is refused with its
// message, within a memory ceiling (and the CTest time-out against a hang).
// A tensor too large for the ceiling is replaced by a single float: the
// refusal must then come from the shape, before anything is read.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "translator_harness.h"

namespace {

#if defined(__has_feature)
#define KS_HAS_FEATURE(x) __has_feature(x)
#else
#define KS_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || KS_HAS_FEATURE(thread_sanitizer)
constexpr bool kSanitized = true;
// The thread sanitizer's shadow takes about four times the memory it watches.
constexpr long kShadowFactor = 4;
#elif defined(__SANITIZE_ADDRESS__) || KS_HAS_FEATURE(address_sanitizer)
constexpr bool kSanitized = true;
constexpr long kShadowFactor = 1;
#else
constexpr bool kSanitized = false;
constexpr long kShadowFactor = 1;
#endif

// The test process's address space (the sanitizers reserve terabytes of it,
// so there only the peak resident size below is checked).
constexpr rlim_t kAddressCeiling = rlim_t{3} << 30;
// Peak resident size a process of these cases may reach (2 GiB of its own).
constexpr long kResidentCeilingKiB = kShadowFactor * (2L << 20);
// Largest tensor built at its exact shape.
constexpr uint64_t kLargestTensorFloats = uint64_t{512} << 20 >> 2;

enum class Labels { None, Longest, Overlong };

struct Case {
  const char* name;
  const char* launch;
  const char* mask;  // set after the launch line (its parentheses are launch syntax)
  uint64_t floats;   // the exact shape's tensor
  // The tensor: every float `fill`; with `record` > 0 the first `record`
  // floats repeat instead (SSD records).
  float fill;
  std::vector<float> record;
  Labels labels;
  const char* refusal;  // start of the error line, or nullptr for a result
};

// CTest lists a case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Labels of the longest accepted lines, as many as fit the largest file.
std::string longest_labels() {
  const std::string line = std::string(4096, 'x') + "\n";
  std::string text;
  const size_t lines = (size_t{64} << 20) / line.size();
  text.reserve(lines * line.size());
  for (size_t i = 0; i < lines; ++i) text += line;
  return text;
}

GstBuffer* exact_tensor(const Case& c) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, c.floats * sizeof(float), nullptr);
  GstMapInfo map;
  EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
  float* floats = reinterpret_cast<float*>(map.data);
  if (c.record.empty()) {
    std::fill(floats, floats + c.floats, c.fill);
  } else {
    for (uint64_t i = 0; i < c.floats; ++i) floats[i] = c.record[i % c.record.size()];
  }
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

class Extremes : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    if (kSanitized) return;
    struct rlimit limit = {kAddressCeiling, kAddressCeiling};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  }
};

const std::vector<float> kSsdPassing = {0, 0, 0.5f, 0.1f, 0.1f, 0.2f, 0.2f};
const char* const kBudget = "Result of shape ";
const char* const kShort = "Tensor holds ";

const Case kCases[] = {
    {"classifier_smallest",
     "kstrans_classifier batch_num=1 class_num=1",
     nullptr,
     1,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"classifier_largest_with_longest_labels",
     "kstrans_classifier batch_num=256 class_num=65535",
     nullptr,
     uint64_t{256} * 65535,
     0.5f,
     {},
     Labels::Longest,
     nullptr},
    {"ssd_smallest_threshold_0", "kstrans_ssd batch_num=1 max_count=1 threshold=0", nullptr, 7,
     0.0f, kSsdPassing, Labels::None, nullptr},
    {"ssd_largest_every_record_a_box", "kstrans_ssd batch_num=256 max_count=65535 threshold=0",
     nullptr, uint64_t{256} * 65535 * 7, 0.0f, kSsdPassing, Labels::None, kBudget},
    {"ssd_large_threshold_1", "kstrans_ssd batch_num=256 max_count=4096 threshold=1", nullptr,
     uint64_t{256} * 4096 * 7, 0.0f, kSsdPassing, Labels::None, nullptr},
    {"ssd_longest_labels_in_every_box", "kstrans_ssd batch_num=1 max_count=65535 threshold=0",
     nullptr, uint64_t{65535} * 7, 0.0f, kSsdPassing, Labels::Longest, nullptr},
    // The boxes are counted, not taken at batch x max_count: 4 x 65535 boxes
    // of the longest labels would exceed the budget, those that pass do not.
    {"ssd_records_beyond_the_budget_none_a_box",
     "kstrans_ssd batch_num=4 max_count=65535 threshold=1", nullptr, uint64_t{4} * 65535 * 7, 0.0f,
     kSsdPassing, Labels::Longest, nullptr},
    {"ssd_records_beyond_the_budget_every_one_a_box",
     "kstrans_ssd batch_num=4 max_count=65535 threshold=0", nullptr, uint64_t{4} * 65535 * 7, 0.0f,
     kSsdPassing, Labels::Longest, kBudget},
    {"segment_smallest",
     "kstrans_segment batch_num=1 class_num=1 blob_width=1 blob_height=1",
     nullptr,
     1,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"segment_most_classes_largest_batch",
     "kstrans_segment batch_num=256 class_num=65536 blob_width=1 blob_height=1",
     nullptr,
     uint64_t{256} * 65536,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"segment_map_beyond_the_budget",
     "kstrans_segment only_max_prob=true blob_width=65536 blob_height=512",
     nullptr,
     uint64_t{65536} * 512,
     1.0f,
     {},
     Labels::None,
     kBudget},
    {"segment_largest",
     "kstrans_segment only_max_prob=true batch_num=256 blob_width=65536 "
     "blob_height=65536",
     nullptr,
     uint64_t{256} << 32,
     1.0f,
     {},
     Labels::None,
     kShort},
    {"segment_longest_labels_in_every_cell",
     "kstrans_segment only_max_prob=true",
     nullptr,
     640 * 640,
     0.0f,
     {},
     Labels::Longest,
     kBudget},
    {"segment_longest_labels_in_a_row",
     "kstrans_segment only_max_prob=true blob_width=65536 "
     "blob_height=1",
     nullptr,
     65536,
     0.0f,
     {},
     Labels::Longest,
     nullptr},
    {"fcn_smallest",
     "kstrans_fcn class_num=1 blob_width=1 blob_height=1 input_width=1 "
     "input_height=1",
     nullptr,
     1,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"fcn_widest_map",
     "kstrans_fcn class_num=1 blob_width=1 blob_height=1 input_width=65535 "
     "input_height=2048",
     nullptr,
     1,
     0.5f,
     {},
     Labels::None,
     kBudget},
    {"fcn_largest_batch",
     "kstrans_fcn batch_num=256",
     nullptr,
     uint64_t{256} * 21 * 26 * 10,
     0.5f,
     {},
     Labels::None,
     kBudget},
    {"fcn_most_classes",
     "kstrans_fcn class_num=65535 blob_width=1 blob_height=1 input_width=1 "
     "input_height=1",
     nullptr,
     65535,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"fcn_largest_grid",
     "kstrans_fcn class_num=65535 blob_width=65535 blob_height=65535",
     nullptr,
     uint64_t{65535} * 65535 * 65535,
     0.5f,
     {},
     Labels::None,
     kShort},
    {"fcn_longest_labels_small_map",
     "kstrans_fcn input_width=16 input_height=12",
     nullptr,
     21 * 26 * 10,
     0.5f,
     {},
     Labels::Longest,
     nullptr},
    {"fcn_longest_labels_default_map",
     "kstrans_fcn",
     nullptr,
     21 * 26 * 10,
     0.5f,
     {},
     Labels::Longest,
     kBudget},
    {"fcn_overlong_label_refused",
     "kstrans_fcn input_width=16 input_height=12",
     nullptr,
     21 * 26 * 10,
     0.5f,
     {},
     Labels::Overlong,
     nullptr},
    {"yolo_threshold_1",
     "kstrans_yolo threshold=1",
     nullptr,
     uint64_t{10647} * 85,
     0.0f,
     {},
     Labels::None,
     nullptr},
    {"yolo_threshold_0_longest_labels",
     "kstrans_yolo class_num=1 blob_size=13 threshold=0",
     "(0,1,2)",
     13 * 13 * 3 * 6,
     0.0f,
     {},
     Labels::Longest,
     nullptr},
    {"yolo_most_classes",
     "kstrans_yolo class_num=65535 blob_size=13 threshold=1",
     "(0,1,2)",
     uint64_t{13} * 13 * 3 * 65540,
     0.0f,
     {},
     Labels::None,
     nullptr},
    {"yolo_most_classes_longest_labels",
     "kstrans_yolo class_num=65535 blob_size=13 threshold=1",
     "(0,1,2)",
     uint64_t{13} * 13 * 3 * 65540,
     0.0f,
     {},
     Labels::Longest,
     kBudget},
    {"yolo_largest_batch",
     "kstrans_yolo batch_num=256",
     nullptr,
     uint64_t{256} * 10647 * 85,
     0.0f,
     {},
     Labels::None,
     kShort},
    {"yolo_input_size_ends",
     "kstrans_yolo input_width=1 input_height=65535 threshold=1",
     nullptr,
     uint64_t{10647} * 85,
     0.0f,
     {},
     Labels::None,
     nullptr},
    {"pose_threshold_0_with_limbs",
     "kstrans_posenet threshold=0 save-body-parts=true",
     nullptr,
     60 * 56 * 56,
     0.5f,
     {},
     Labels::None,
     nullptr},
    {"pose_threshold_1",
     "kstrans_posenet threshold=1",
     nullptr,
     60 * 56 * 56,
     0.5f,
     {},
     Labels::None,
     nullptr},
};

TEST_P(Extremes, FrameCarriesAResultOrIsRefused) {
  const Case& c = GetParam();
  kstest::TranslatorHarness t(c.launch);
  ASSERT_NE(t.h, nullptr);
  if (c.mask != nullptr) gst_util_set_object_arg(G_OBJECT(t.element()), "mask", c.mask);
  if (c.labels != Labels::None) {
    kstest::TempFile file(c.labels == Labels::Longest ? longest_labels()
                                                      : std::string(4097, 'x') + "\n");
    g_object_set(t.element(), "label", file.path().c_str(), nullptr);
  }
  // An overlong label file is refused when set; the frames go on without it.
  const std::vector<std::string> at_set = t.warnings();
  EXPECT_EQ(at_set.size(), c.labels == Labels::Overlong ? 1u : 0u);

  const std::string category = std::string(c.launch).substr(0, std::string(c.launch).find(' '));
  kstest::LogCapture log(category, GST_LEVEL_ERROR);
  GstBuffer* tensor =
      c.floats <= kLargestTensorFloats ? exact_tensor(c) : kstest::tensor_buffer({0.0f});
  EXPECT_EQ(gst_pad_push_list(t.h->srcpad, kstest::buffer_list({kstest::frame_buffer(), tensor})),
            GST_FLOW_OK);
  GstBuffer* out = gst_harness_try_pull(t.h);
  ASSERT_NE(out, nullptr) << "the frame goes on";

  std::string errors;
  for (const auto& line : log.lines()) errors += line.text + "\n";
  if (c.refusal == nullptr) {
    EXPECT_EQ(ks_meta_result_count(out), 1u) << errors;
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(ks_meta_result_count(out), 0u);
    ASSERT_EQ(log.lines().size(), 1u) << errors;
    const std::string line = log.lines().front().text;
    EXPECT_EQ(line.rfind(c.refusal, 0), 0u) << line;
    if (std::string(c.refusal) == kBudget) {
      EXPECT_NE(line.find("over the per-frame limit of 1073741824 bytes"), std::string::npos);
    }
    EXPECT_EQ(t.warnings(), std::vector<std::string>{line}) << "told on the bus";
  }
  gst_buffer_unref(out);

  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LE(usage.ru_maxrss, kResidentCeilingKiB) << "peak resident KiB";
}

INSTANTIATE_TEST_SUITE_P(Translators, Extremes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
