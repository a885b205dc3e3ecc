// The "blob_size" grammar of the pose element.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "gst_test_support.h"
#include "kstrans_pose.h"

using kestrom::ai::BlobSizes;

TEST(PoseBlobSize, Grammar) {
  struct Row {
    const char* text;
    BlobSizes expected;
    bool error_logged;
  };
  const std::string long_zeros = std::string(100000, '0') + "7";
  const std::string long_number(100000, '1');
  // A number without a partner stands for both dimensions, and characters that fit no pair merely
  // separate. "1x2x3" therefore reads as 1x2, then a lone 3 that becomes 3x3, and the minus of
  // "-18" is dropped. One number above INT_MAX empties the whole result, including entries before
  // it, as "18,42,2147483648" shows.
  const Row rows[] = {
      {"18,42", {{18, 18}, {42, 42}}, false},
      {"18x46,42x46", {{18, 46}, {42, 46}}, false},
      {"18x1,42x1", {{18, 1}, {42, 1}}, false},
      {"18 42", {{18, 18}, {42, 42}}, false},
      {"-18;42", {{18, 18}, {42, 42}}, false},
      {"12x", {{12, 12}}, false},
      {"1x2x3", {{1, 2}, {3, 3}}, false},
      {"26X42", {{26, 26}, {42, 42}}, false},
      {"0", {{0, 0}}, false},
      {"2147483647x0018", {{INT_MAX, 18}}, false},
      {"", {}, false},
      {"no digits here", {}, false},
      {"99999999999", {}, true},
      {"18,42,2147483648", {}, true},
      {"18x99999999999", {}, true},
      // Long runs must neither crash the matcher nor change the reading.
      {long_zeros.c_str(), {{7, 7}}, false},
      {long_number.c_str(), {}, true},
  };
  for (const Row& row : rows) {
    // Cut to 40 characters so that a failure in the rows of 100000 digits stays readable.
    SCOPED_TRACE(std::string(row.text).substr(0, 40));
    kstest::LogCapture log("kstrans_posenet", GST_LEVEL_ERROR);
    EXPECT_EQ(analyze_pose_blob_size(row.text), row.expected);
    EXPECT_EQ(log.has(GST_LEVEL_ERROR, "Analyze pose blob size failed"), row.error_logged);
    EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), row.error_logged ? 1u : 0u);
  }
  // Null is checked apart from the rows because the trace above builds a std::string from the
  // text, which must not be null.
  EXPECT_TRUE(analyze_pose_blob_size(nullptr).empty());
}
