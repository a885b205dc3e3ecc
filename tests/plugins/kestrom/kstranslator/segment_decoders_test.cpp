// The two segmentation decoders, called directly with hand-made blobs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "result_budget.h"
#include "trans_supports.h"

using namespace kestrom::ai;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<int> segment_dims(int n, int c, int h, int w) { return {n, c, h, w}; }
std::vector<int> fcn_dims(int n, int ih, int iw, int c, int bh, int bw) {
  return {n, 3, ih, iw, c, bh, bw};
}

// Cell (y, x) of image n; fails the test when the map has no such cell.
const SegmentResult& cell(const Result& r, size_t n, size_t y, size_t x) {
  static const SegmentResult missing{-999, "missing"};
  const Segments* s = r.segments();
  if (s == nullptr || n >= s->size() || y >= (*s)[n].size() || x >= (*s)[n][y].size()) {
    ADD_FAILURE() << "no cell (" << n << ", " << y << ", " << x << ")";
    return missing;
  }
  return (*s)[n][y][x];
}

// Checks that every image has `rows` rows of `cols` cells.
void expect_shape(const Result& r, size_t images, size_t rows, size_t cols) {
  ASSERT_EQ(r.type, ResultType::Segmentation);
  ASSERT_NE(r.segments(), nullptr);
  ASSERT_EQ(r.segments()->size(), images);
  for (const auto& image : *r.segments()) {
    ASSERT_EQ(image.size(), rows);
    for (const auto& row : image) ASSERT_EQ(row.size(), cols);
  }
}

// The blob of one image of C planes from per-cell score lists (cell-major).
std::vector<float> planes_from_cells(const std::vector<std::vector<float>>& cells) {
  const size_t c = cells.front().size();
  std::vector<float> blob(c * cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    for (size_t p = 0; p < c; ++p) blob[p * cells.size() + i] = cells[i][p];
  }
  return blob;
}

}  // namespace

// One row per cell: its scores, and the class each decoder picks. Segment's
// running maximum starts at 0.0 (nothing at or below it wins); FCN's starts
// at the first plane, so negative scores compete.
TEST(SegmentationDecoders, RunningMaximumRulesSideBySide) {
  struct Row {
    const char* name;
    std::vector<float> scores;
    int segment_class;
    int fcn_class;
  };
  const Row rows[] = {
      {"all negative", {-0.5f, -0.2f, -0.9f}, 0, 1},
      {"all negative, far apart", {-3.0f, -1.0f, -2.0f}, 0, 1},
      {"tie goes to the lower class", {0.3f, 0.3f, 0.1f}, 0, 0},
      {"later tie", {0.1f, 0.7f, 0.7f}, 1, 1},
      {"clear winner", {0.1f, 0.4f, 0.2f}, 1, 1},
      {"all zero", {0.0f, 0.0f, 0.0f}, 0, 0},
      {"only the last is positive", {-1.0f, -1.0f, 1e-30f}, 2, 2},
      {"NaN never wins", {0.2f, kNaN, 0.1f}, 0, 0},
      {"NaN first", {kNaN, 0.5f, 0.4f}, 1, 0},
      {"infinity wins", {1.0f, kInf, 2.0f}, 1, 1},
      {"negative infinity loses", {-kInf, -1.0f, -2.0f}, 0, 1},
      {"tie between the first and the last", {0.6f, 0.2f, 0.6f}, 0, 0},
      {"tie between the last two", {0.1f, 0.4f, 0.4f}, 1, 1},
      {"negative tie", {-0.5f, -0.5f, -0.7f}, 0, 0},
      {"later negative tie", {-0.9f, -0.4f, -0.4f}, 0, 1},
      {"zero, then a tie", {0.0f, 0.2f, 0.2f}, 1, 1},
      {"tie at infinity", {kInf, kInf, 1.0f}, 0, 0},
  };
  // All rows as the cells of one map, so the four-cell steps and the tail
  // are both exercised, and each row alone.
  std::vector<std::vector<float>> cells;
  for (const Row& row : rows) cells.push_back(row.scores);
  const int count = static_cast<int>(cells.size());
  const std::vector<float> blob = planes_from_cells(cells);

  Result seg, fcn;
  ASSERT_TRUE(Segment(blob.data(), segment_dims(1, 3, 1, count), {}, {}, seg));
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, 1, count, 3, 1, count), {}, {}, fcn));
  expect_shape(seg, 1, 1, count);
  expect_shape(fcn, 1, 1, count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(cell(seg, 0, 0, i).class_id, rows[i].segment_class);
    EXPECT_EQ(cell(fcn, 0, 0, i).class_id, rows[i].fcn_class);
    Result one;
    ASSERT_TRUE(Segment(rows[i].scores.data(), segment_dims(1, 3, 1, 1), {}, {}, one));
    EXPECT_EQ(cell(one, 0, 0, 0).class_id, rows[i].segment_class);
    ASSERT_TRUE(SegmentFCN(rows[i].scores.data(), fcn_dims(1, 1, 1, 3, 1, 1), {}, {}, one));
    EXPECT_EQ(cell(one, 0, 0, 0).class_id, rows[i].fcn_class);
  }
}

// More cells than one working chunk, several images: every cell must read
// its own scores.
TEST(SegmentationDecoders, EveryCellOfEveryImageReadsItsOwnScores) {
  const int n = 2, c = 5, h = 97, w = 181;  // 17557 cells per image: two chunks and a part
  std::vector<float> blob(static_cast<size_t>(n) * c * h * w, 0.1f);
  auto winner = [&](int image, int i) { return (i * 7 + image * 3) % c; };
  for (int image = 0; image < n; ++image) {
    for (int i = 0; i < h * w; ++i) {
      blob[((static_cast<size_t>(image) * c + winner(image, i)) * h * w) + i] = 0.9f;
    }
  }
  Result seg, fcn;
  ASSERT_TRUE(Segment(blob.data(), segment_dims(n, c, h, w), {}, {}, seg));
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(n, h, w, c, h, w), {}, {}, fcn));
  expect_shape(seg, n, h, w);
  expect_shape(fcn, n, h, w);
  int wrong = 0;
  for (int image = 0; image < n; ++image) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int expected = winner(image, y * w + x);
        if (cell(seg, image, y, x).class_id != expected) ++wrong;
        if (cell(fcn, image, y, x).class_id != expected) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SegmentationDecoders, ClassIndexValuesConvertSaturating) {
  struct Row {
    float value;
    int32_t class_id;  // the unsigned class, as the int32 field holds it
    const char* label;
  };
  const Row rows[] = {
      {2.9f, 2, "2"},
      {-1.0f, 0, "bg"},
      {kNaN, 0, "bg"},
      {1e20f, -1, "4294967295"},  // the largest unsigned class
      {kInf, -1, "4294967295"},
      {-kInf, 0, "bg"},
      {0.99f, 0, "bg"},
      {1.0f, 1, "one"},
      {4294967040.0f, static_cast<int32_t>(4294967040u), "4294967040"},  // largest float below 2^32
      {70000.5f, 70000, "70000"},
  };
  std::vector<float> blob;
  for (const Row& row : rows) blob.push_back(row.value);
  const std::vector<std::string> labels = {"bg", "one"};
  const int count = static_cast<int>(blob.size());
  // The three-entry form, and the four-entry form with one plane.
  for (const std::vector<int>& dims :
       {std::vector<int>{1, 1, count}, segment_dims(1, 1, 1, count)}) {
    SCOPED_TRACE(dims.size());
    Result r;
    ASSERT_TRUE(Segment(blob.data(), dims, labels, {}, r));
    expect_shape(r, 1, 1, count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(rows[i].value);
      EXPECT_EQ(cell(r, 0, 0, i).class_id, rows[i].class_id);
      EXPECT_EQ(cell(r, 0, 0, i).label, rows[i].label);
    }
  }
}

TEST(SegmentationDecoders, LabelsShorterThanTheClassesFallBackToDecimals) {
  // Cell i wins class i, four classes, two labels.
  const std::vector<float> blob =
      planes_from_cells({{0.9f, 0, 0, 0}, {0, 0.9f, 0, 0}, {0, 0, 0.9f, 0}, {0, 0, 0, 0.9f}});
  const std::vector<std::string> labels = {"background", ""};  // an empty label is still a label
  const char* expected[] = {"background", "", "2", "3"};
  Result seg, fcn, seg_bare;
  ASSERT_TRUE(Segment(blob.data(), segment_dims(1, 4, 2, 2), labels, {}, seg));
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, 2, 2, 4, 2, 2), labels, {}, fcn));
  ASSERT_TRUE(Segment(blob.data(), segment_dims(1, 4, 2, 2), {}, {}, seg_bare));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cell(seg, 0, i / 2, i % 2).label, expected[i]);
    EXPECT_EQ(cell(fcn, 0, i / 2, i % 2).label, expected[i]);
    EXPECT_EQ(cell(seg_bare, 0, i / 2, i % 2).label, std::to_string(i));
  }
}

TEST(SegmentationDecoders, WrongDimsCounts) {
  const std::vector<float> blob(64, 0.5f);
  for (const std::vector<int>& dims :
       {std::vector<int>{}, {1}, {1, 4}, {1, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 2}}) {
    SCOPED_TRACE(dims.size());
    Result r;
    r.make_boxes().resize(1);  // whatever was held is discarded
    EXPECT_TRUE(Segment(blob.data(), dims, {}, {}, r));
    expect_shape(r, 0, 0, 0);
  }
  // FCN needs all seven entries.
  for (const std::vector<int>& dims : {std::vector<int>{}, {1, 3, 2, 2, 2, 2}}) {
    SCOPED_TRACE(dims.size());
    Result r;
    EXPECT_FALSE(SegmentFCN(blob.data(), dims, {}, {}, r));
    expect_shape(r, 0, 0, 0);
  }
}

TEST(SegmentationDecoders, DegenerateShapes) {
  // No class planes: Segment says class 0, FCN identifier 255; neither reads
  // the blob.
  Result seg, fcn;
  ASSERT_TRUE(Segment(nullptr, segment_dims(1, 0, 2, 3), {}, {}, seg));
  expect_shape(seg, 1, 2, 3);
  EXPECT_EQ(cell(seg, 0, 1, 2).class_id, 0);
  EXPECT_EQ(cell(seg, 0, 1, 2).label, "0");
  ASSERT_TRUE(SegmentFCN(nullptr, fcn_dims(1, 2, 3, 0, 1, 1), {}, {}, fcn));
  expect_shape(fcn, 1, 2, 3);
  EXPECT_EQ(cell(fcn, 0, 1, 2).class_id, 255);
  EXPECT_EQ(cell(fcn, 0, 1, 2).label, "255");

  // No images.
  Result empty;
  EXPECT_TRUE(Segment(nullptr, segment_dims(0, 3, 4, 4), {}, {}, empty));
  expect_shape(empty, 0, 0, 0);
  EXPECT_TRUE(SegmentFCN(nullptr, fcn_dims(-1, 4, 4, 3, 2, 2), {}, {}, empty));
  expect_shape(empty, 0, 0, 0);

  // A map with cells but no grid to read them from.
  EXPECT_FALSE(SegmentFCN(nullptr, fcn_dims(1, 4, 4, 3, 0, 2), {}, {}, empty));
  expect_shape(empty, 0, 0, 0);

  // A shape no memory could hold is refused before anything is read.
  const int big = std::numeric_limits<int>::max();
  EXPECT_FALSE(Segment(nullptr, segment_dims(big, big, big, big), {}, {}, empty));
  expect_shape(empty, 0, 0, 0);
}

// BW = 26 into IW = 1024: column x reads grid column (int)(x · 26 / 1024).
TEST(SegmentationDecoders, FcnColumnsMapToTheGridByTruncation) {
  const int bw = 26, iw = 1024;
  std::vector<float> blob(static_cast<size_t>(bw) * bw, 0.0f);  // plane q wins column q
  for (int q = 0; q < bw; ++q) blob[static_cast<size_t>(q) * bw + q] = 1.0f;
  Result r;
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, 1, iw, bw, 1, bw), {}, {}, r));
  expect_shape(r, 1, 1, iw);
  for (int x = 0; x <= 39; ++x) EXPECT_EQ(cell(r, 0, 0, x).class_id, 0) << x;
  EXPECT_EQ(cell(r, 0, 0, 40).class_id, 1);
  EXPECT_EQ(cell(r, 0, 0, 1023).class_id, 25);
  for (int x = 1; x < iw; ++x) {
    EXPECT_GE(cell(r, 0, 0, x).class_id, cell(r, 0, 0, x - 1).class_id) << x;
  }
}

// BH = 10 into IH = 512: row y reads grid row (int)(y · 10 / 512).
TEST(SegmentationDecoders, FcnRowsMapToTheGridByTruncation) {
  const int bh = 10, ih = 512;
  std::vector<float> blob(static_cast<size_t>(bh) * bh, 0.0f);  // plane r wins row r
  for (int r = 0; r < bh; ++r) blob[static_cast<size_t>(r) * bh + r] = 1.0f;
  Result m;
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, ih, 3, bh, bh, 1), {}, {}, m));
  expect_shape(m, 1, ih, 3);
  for (int y = 0; y < ih; ++y) {
    const int expected = static_cast<int>(static_cast<float>(y) * (10.0f / 512.0f));
    EXPECT_EQ(cell(m, 0, y, 2).class_id, expected) << y;
  }
  EXPECT_EQ(cell(m, 0, 51, 0).class_id, 0);
  EXPECT_EQ(cell(m, 0, 52, 0).class_id, 1);
  EXPECT_EQ(cell(m, 0, 511, 1).class_id, 9);
}

// Identifiers keep the low 8 bits: grid class 300 is identifier 44.
TEST(SegmentationDecoders, FcnIdentifiersKeepTheLowEightBits) {
  std::vector<float> blob(301, 0.0f);
  blob[300] = 1.0f;
  std::vector<std::string> labels;
  for (int i = 0; i < 50; ++i) labels.push_back("line " + std::to_string(i + 1));
  Result with, without;
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, 2, 2, 301, 1, 1), labels, {}, with));
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(1, 2, 2, 301, 1, 1), {}, {}, without));
  EXPECT_EQ(cell(with, 0, 1, 1).class_id, 44);
  EXPECT_EQ(cell(with, 0, 1, 1).label, "line 45");
  EXPECT_EQ(cell(without, 0, 0, 0).class_id, 44);
  EXPECT_EQ(cell(without, 0, 0, 0).label, "44");

  // Segment keeps the full class.
  Result seg;
  ASSERT_TRUE(Segment(blob.data(), segment_dims(1, 301, 1, 1), {}, {}, seg));
  EXPECT_EQ(cell(seg, 0, 0, 0).class_id, 300);
  EXPECT_EQ(cell(seg, 0, 0, 0).label, "300");
}

TEST(SegmentationDecoders, ImagesOfABatchReadTheirOwnPlanes) {
  // Two images of two planes of 1 × 2 cells each.
  const std::vector<float> blob = {0.9f, 0.1f, 0.2f, 0.8f,   // image 0: classes 0, 1
                                   0.1f, 0.3f, 0.7f, 0.2f};  // image 1: classes 1, 0
  Result seg, fcn;
  ASSERT_TRUE(Segment(blob.data(), segment_dims(2, 2, 1, 2), {}, {}, seg));
  ASSERT_TRUE(SegmentFCN(blob.data(), fcn_dims(2, 1, 4, 2, 1, 2), {}, {}, fcn));
  EXPECT_EQ(cell(seg, 0, 0, 0).class_id, 0);
  EXPECT_EQ(cell(seg, 0, 0, 1).class_id, 1);
  EXPECT_EQ(cell(seg, 1, 0, 0).class_id, 1);
  EXPECT_EQ(cell(seg, 1, 0, 1).class_id, 0);
  const int fcn_expected[2][4] = {{0, 0, 1, 1}, {1, 1, 0, 0}};
  for (int n = 0; n < 2; ++n) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(cell(fcn, n, 0, x).class_id, fcn_expected[n][x]);
  }
}

TEST(SegmentationDecoders, RegisteredForTheirPairs) {
  init_supports();
  const std::vector<float> blob = {0.1f, 0.9f};
  Result seg, fcn;
  Translator segment = get_translator(Topology::Segment, Engine::Generic);
  Translator segment_fcn = get_translator(Topology::FCN, Engine::Generic);
  ASSERT_TRUE(segment);
  ASSERT_TRUE(segment_fcn);
  ASSERT_TRUE(segment(blob.data(), segment_dims(1, 2, 1, 1), {}, {}, seg));
  ASSERT_TRUE(segment_fcn(blob.data(), fcn_dims(1, 1, 1, 2, 1, 1), {}, {}, fcn));
  EXPECT_EQ(cell(seg, 0, 0, 0).class_id, 1);
  EXPECT_EQ(cell(fcn, 0, 0, 0).class_id, 1);
  EXPECT_FALSE(get_translator(Topology::Segment, Engine::OpenVINO));
}

// Many classes seen in rising order, as a class-index ramp gives them, past
// the prepared label range: each cell still names its own class (and the
// table of prepared cells grows by doubling, not once per class).
TEST(SegmentationDecoders, ManyRisingClassesEachKeepTheirLabel) {
  const int n = 70000;
  std::vector<float> blob(n);
  for (int i = 0; i < n; ++i) blob[i] = static_cast<float>(i);
  Result r;
  ASSERT_TRUE(Segment(blob.data(), {1, 1, n}, {"zero", "one"}, TranslateInfo(), r));
  expect_shape(r, 1, 1, n);
  EXPECT_EQ(cell(r, 0, 0, 0).label, "zero");
  EXPECT_EQ(cell(r, 0, 0, 1).label, "one");
  for (int x : {2, 4097, 65535, 65536, 69999}) {
    EXPECT_EQ(cell(r, 0, 0, x).class_id, x);
    EXPECT_EQ(cell(r, 0, 0, x).label, std::to_string(x));
  }
}

// The FCN map is sized by the input size, not by the tensor: a map whose
// cells and label copies exceed the per-frame budget is refused before
// anything is allocated.
TEST(SegmentationDecoders, FcnRefusesMapsBeyondTheBudget) {
  const std::vector<float> grid(1, 1.0f);
  Result r;
  EXPECT_FALSE(
      SegmentFCN(grid.data(), fcn_dims(256, 65535, 65535, 1, 1, 1), {}, TranslateInfo(), r));
  ASSERT_NE(r.segments(), nullptr);
  EXPECT_TRUE(r.segments()->empty());
  const int over = static_cast<int>(kstrans::kResultBudgetBytes / sizeof(SegmentResult)) + 1;
  EXPECT_FALSE(SegmentFCN(grid.data(), fcn_dims(1, 1, over, 1, 1, 1), {}, TranslateInfo(), r));
  // Every cell copies a long label: 512 x 1024 cells of one 4 KiB label.
  const std::vector<std::string> long_label = {std::string(4096, 'x')};
  EXPECT_FALSE(
      SegmentFCN(grid.data(), fcn_dims(1, 512, 1024, 1, 1, 1), long_label, TranslateInfo(), r));
  EXPECT_TRUE(r.segments()->empty());
  Result short_label;
  EXPECT_TRUE(SegmentFCN(grid.data(), fcn_dims(1, 512, 1024, 1, 1, 1), {"x"}, TranslateInfo(),
                         short_label));
  expect_shape(short_label, 1, 512, 1024);
  Result small;
  EXPECT_TRUE(SegmentFCN(grid.data(), fcn_dims(1, 2, 3, 1, 1, 1), {}, TranslateInfo(), small));
  expect_shape(small, 1, 2, 3);
}

// The scale is a float and the product is truncated: where the exact
// quotient x · BW / IW is a whole number, the float product may fall just
// short of it, and the cell then reads the grid column (or row) before.
TEST(SegmentationDecoders, FcnGridIndexIsTheTruncatedFloatProduct) {
  struct Row {
    bool columns;  // true: x against BW / IW; false: y against BH / IH
    int grid;      // BW or BH
    int input;     // IW or IH
    int at;        // output column or row
    int expected;  // grid column or row it reads
  };
  const Row rows[] = {
      {true, 26, 1024, 1023, 25},
      {true, 26, 1024, 40, 1},
      // 41 · (2 / 82) is 0.99999994 in float.
      {true, 2, 82, 41, 0},
      {true, 2, 82, 42, 1},
      // Exact quotients 13, 2 and 15.
      {true, 26, 88, 44, 12},
      {false, 10, 205, 41, 1},
      {false, 21, 133, 95, 14},
      {true, 26, 88, 45, 13},
      {false, 10, 205, 42, 2},
      {false, 10, 512, 52, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.columns ? "column " : "row ") + std::to_string(row.at) + " of " +
                 std::to_string(row.input) + " from " + std::to_string(row.grid));
    // Plane g wins grid cell g along the mapped axis.
    const size_t g = static_cast<size_t>(row.grid);
    std::vector<float> blob(g * g, 0.0f);
    for (size_t k = 0; k < g; ++k) blob[k * g + k] = 1.0f;
    Result m;
    if (row.columns) {
      ASSERT_TRUE(
          SegmentFCN(blob.data(), fcn_dims(1, 1, row.input, row.grid, 1, row.grid), {}, {}, m));
      EXPECT_EQ(cell(m, 0, 0, row.at).class_id, row.expected);
    } else {
      ASSERT_TRUE(
          SegmentFCN(blob.data(), fcn_dims(1, row.input, 1, row.grid, row.grid, 1), {}, {}, m));
      EXPECT_EQ(cell(m, 0, row.at, 0).class_id, row.expected);
    }
  }
}
