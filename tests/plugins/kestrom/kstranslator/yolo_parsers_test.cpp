// The grammars of the kstrans_yolo layout properties.
#include <gtest/gtest.h>

#include <string>

#include "gst_test_support.h"
#include "kstrans_yolo.h"

using kstrans::Anchors;
using kstrans::BlobSizes;
using kstrans::Masks;

namespace {

// A row's expected error line, or nullptr for none.
template <typename List>
struct Row {
  // May be null: check_rows passes it to the parser unchanged, so each grammar's null row tests
  // that case too.
  const char* text;
  List expected;
  const char* error;
};

// Runs each row through `parse` and compares both the returned list and what was logged. List
// can't be deduced from a braced table, so callers name it, while Parse is deduced from the
// function passed.
template <typename List, typename Parse>
void check_rows(const std::vector<Row<List>>& rows, Parse parse) {
  for (const Row<List>& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(null)");
    // Made anew for each row and before the parse, so the counts below cover that row's messages
    // alone.
    kstest::LogCapture log("kstrans_yolo", GST_LEVEL_WARNING);
    EXPECT_EQ(parse(row.text), row.expected);
    if (row.error) {
      EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.error));
      // Together with the check above, this means the error is the sole message at warning level
      // or higher.
      EXPECT_EQ(log.count_at_least(GST_LEVEL_WARNING), 1u);
    } else {
      EXPECT_EQ(log.count_at_least(GST_LEVEL_WARNING), 0u);
    }
  }
}

}  // namespace

TEST(YoloGrammar, BlobSize) {
  // One number above 2147483647 empties the whole result: "13,2147483648" doesn't keep the 13
  // already read.
  const char* failed = "Analyze yolo blob size failed";
  check_rows<BlobSizes>(
      {
          {"52,26,13", {{52, 52}, {26, 26}, {13, 13}}, nullptr},
          {"26x42,52x68,13x19", {{26, 42}, {52, 68}, {13, 19}}, nullptr},
          {"13x13,26", {{13, 13}, {26, 26}}, nullptr},
          {"26X42", {{26, 26}, {42, 42}}, nullptr},  // only a lower-case x joins
          {"12x", {{12, 12}}, nullptr},
          {"1x2x3", {{1, 2}, {3, 3}}, nullptr},  // longest token first, then the rest
          {" 7 ;-8 x9", {{7, 7}, {8, 8}, {9, 9}}, nullptr},
          {"007", {{7, 7}}, nullptr},
          {"2147483647", {{2147483647, 2147483647}}, nullptr},
          {"", {}, nullptr},
          {"no digits", {}, nullptr},
          {nullptr, {}, nullptr},
          {"99999999999", {}, failed},
          {"13,2147483648", {}, failed},
          {"13x99999999999", {}, failed},
      },
      kstrans::analyze_yolo_blob_size);
}

TEST(YoloGrammar, Mask) {
  // A group that doesn't match, such as one with a space inside, is passed over silently and its
  // neighbours are kept. A matching group whose number is too large fails the whole list, so
  // "(0,1),(2147483648)" gives nothing.
  const char* failed = "Analyze yolo mask failed";
  check_rows<Masks>(
      {
          {"(0,1,2),(3,4,5),(6,7,8)", {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}, nullptr},
          {"(0,1,2) (3,4,5),(6, 7,8)", {{0, 1, 2}, {3, 4, 5}}, nullptr},
          {"(0, 1,2)", {}, nullptr},
          {"((0,1)", {{0, 1}}, nullptr},
          {"(1,(2,3)", {{2, 3}}, nullptr},
          {"x(12)y", {{12}}, nullptr},
          {"(1,2", {}, nullptr},
          {"()", {}, nullptr},
          {"(1,)", {}, nullptr},
          {"(-1)", {}, nullptr},
          {nullptr, {}, nullptr},
          {"(1, 99999999999)", {}, nullptr},  // does not match, so is not converted
          {"(0,1),(2147483648)", {}, failed},
      },
      kstrans::analyze_yolo_mask);
}

TEST(YoloGrammar, Anchor) {
  const char* failed = "Analyze yolo anchor failed";
  // Forty nines are about 1e40, above the largest float (about 3.4e38), whereas the eleven nines
  // in the table still convert. The string is a named local because its row holds just the c_str()
  // pointer, which must stay valid while check_rows runs.
  const std::string huge = "(1," + std::string(40, '9') + ")";
  check_rows<Anchors>(
      {
          {"(10,13),(16,30),(33,23),(30,61),(62,45),(59,119),(116,90),(156,198),(373,326)",
           {{10, 13},
            {16, 30},
            {33, 23},
            {30, 61},
            {62, 45},
            {59, 119},
            {116, 90},
            {156, 198},
            {373, 326}},
           nullptr},
          {"(10,13),(16,30,1)", {{10, 13}}, nullptr},
          {"(10, 13)", {}, nullptr},
          {"(1,2)(3,4)", {{1, 2}, {3, 4}}, nullptr},
          {"(1.5,2)", {}, nullptr},
          {"(0,0)", {{0, 0}}, nullptr},
          {"(99999999999,1)", {{99999999999.0f, 1}}, nullptr},  // fits a float
          {nullptr, {}, nullptr},
          {huge.c_str(), {}, failed},
      },
      kstrans::analyze_yolo_anchor);
}
