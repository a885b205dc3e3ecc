// The part-affinity pose decoder, step by step on tiny maps and whole on
// synthetic network output.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "pose_fixture.h"
#include "pose_trans_impl.h"

namespace ai = kestrom::ai;
using kstest::Pixel;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One confidence map of rows x cols, zero except where set.
struct Map {
  int rows;
  int cols;
  std::vector<float> values;
  Map(int r, int c, float fill = 0.0f) : rows(r), cols(c), values(r * c, fill) {}
  float& at(int r, int c) { return values[r * cols + c]; }
  ai::PoseShape shape() const { return {1, rows, cols}; }
};

struct Peaks {
  int32_t count = 0;
  std::vector<int32_t> triples = std::vector<int32_t>(20 * 3, 0);
};

Peaks find(const Map& map, float threshold) {
  Peaks peaks;
  ai::find_peaks(&peaks.count, peaks.triples.data(), map.values.data(), map.shape(), threshold, 5,
                 20);
  return peaks;
}

// Refined (row, column) of every peak of `map` in pixels of the map, the
// half-pixel offset removed.
std::vector<std::pair<float, float>> refine(const Map& map, float threshold) {
  Peaks peaks = find(map, threshold);
  std::vector<float> refined =
      ai::refine_peaks(&peaks.count, peaks.triples.data(), map.values.data(), map.shape(), 5, 20);
  std::vector<std::pair<float, float>> out;
  for (int p = 0; p < peaks.count; ++p) {
    out.emplace_back(refined[p * 3] * map.rows - 0.5f, refined[p * 3 + 1] * map.cols - 0.5f);
  }
  return out;
}

ai::PoseSettings default_settings() { return {0.2f, {{18, 18}, {42, 42}}}; }

const std::vector<ai::DetectionBoxResult>& only_list(const ai::Result& result) {
  static const std::vector<ai::DetectionBoxResult> none;
  const ai::DetectionBoxes* boxes = result.boxes();
  EXPECT_NE(boxes, nullptr);
  if (boxes == nullptr) return none;
  EXPECT_EQ(boxes->size(), 1u);
  return boxes->empty() ? none : boxes->front();
}

}  // namespace

TEST(PoseBodyModel, TablesAsSpecified) {
  for (int part = 0; part < ai::kPoseKeypointCount; ++part) {
    EXPECT_STREQ(ai::keypoints[part], kstest::pose_keypoint_names[part]) << part;
  }
  for (int link = 0; link < ai::kPoseLinkCount; ++link) {
    for (int field = 0; field < 4; ++field) {
      EXPECT_EQ(ai::topology[link][field], kstest::pose_links[link][field]) << link;
    }
  }
}

TEST(PoseFindPeaks, ThresholdPlateauAndScore) {
  Map map(8, 8);
  map.at(1, 1) = 0.25f;  // exactly the threshold: a candidate
  map.at(1, 6) = std::nextafter(0.25f, 0.0f);
  map.at(5, 3) = 0.5f;  // a two-pixel plateau: equal neighbours do not disqualify
  map.at(5, 4) = 0.5f;
  Peaks peaks = find(map, 0.25f);
  ASSERT_EQ(peaks.count, 3);
  EXPECT_EQ(std::vector<int32_t>(peaks.triples.begin(), peaks.triples.begin() + 9),
            (std::vector<int32_t>{1, 1, 2500, 5, 3, 5000, 5, 4, 5000}));
}

TEST(PoseFindPeaks, ScoreIsTheFloatProductTruncated) {
  struct Row {
    float value;
    int32_t score;
  };
  // 0.9582f * 10000 is 9581.9998 in double but rounds to 9582 in float.
  const Row rows[] = {{0.9582f, 9582}, {0.33333334f, 3333}, {1.0f, 10000}, {1e30f, INT32_MAX}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Map map(5, 5);
    map.at(2, 2) = row.value;
    Peaks peaks = find(map, 0.2f);
    ASSERT_EQ(peaks.count, 1);
    EXPECT_EQ(peaks.triples[2], row.score);
  }
}

TEST(PoseFindPeaks, OnlyTheFirstTwentyInScanOrder) {
  Map map(15, 15);
  for (int r = 0; r < 15; r += 3) {
    for (int c = 0; c < 15; c += 3) map.at(r, c) = 0.5f;  // 25 lone spikes
  }
  Peaks peaks = find(map, 0.2f);
  ASSERT_EQ(peaks.count, 20);
  for (int p = 0; p < 20; ++p) {
    EXPECT_EQ(peaks.triples[p * 3], (p / 5) * 3);
    EXPECT_EQ(peaks.triples[p * 3 + 1], (p % 5) * 3);
  }
}

TEST(PoseFindPeaks, ValuesThatAreNotFiniteAreNoPeaks) {
  Map map(8, 8);
  map.at(1, 1) = kNan;
  map.at(1, 2) = 0.5f;  // a NaN neighbour does not outrank it
  map.at(6, 6) = kInf;
  map.at(6, 5) = 0.9f;  // outranked by the infinity
  map.at(4, 1) = -kInf;
  Peaks peaks = find(map, 0.2f);
  ASSERT_EQ(peaks.count, 1);
  EXPECT_EQ(peaks.triples[0], 1);
  EXPECT_EQ(peaks.triples[1], 2);
}

// The peak search passes over runs below the threshold several values at a
// time; on random maps of every width it must find what the plain scan of
// every cell finds, in the same order and with the same scores.
void plain_find_peaks(int32_t& count, int32_t* peaks, const Map& map, float threshold,
                      int32_t max_count) {
  count = 0;
  for (int i = 0; i < map.rows && count < max_count; ++i) {
    for (int j = 0; j < map.cols && count < max_count; ++j) {
      const float v = map.values[i * map.cols + j];
      if (!(v >= threshold) || !std::isfinite(v)) continue;
      bool is_peak = true;
      for (int ii = std::max(0, i - 2); ii <= std::min(map.rows - 1, i + 2); ++ii) {
        for (int jj = std::max(0, j - 2); jj <= std::min(map.cols - 1, j + 2); ++jj) {
          if (map.values[ii * map.cols + jj] > v) is_peak = false;
        }
      }
      if (!is_peak) continue;
      peaks[count * 3] = i;
      peaks[count * 3 + 1] = j;
      peaks[count * 3 + 2] = static_cast<int32_t>(v * 10000.0f);
      ++count;
    }
  }
}

TEST(PoseFindPeaks, SameAsThePlainScanOnRandomMaps) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> size(1, 60);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float specials[] = {kNan, kInf, -kInf, 0.2f};
  for (int trial = 0; trial < 400; ++trial) {
    Map map(size(rng), size(rng));
    // From empty maps to crowded ones, with plateaus (few distinct values).
    const float density = unit(rng) * unit(rng);
    const bool coarse = trial % 2 == 0;
    for (float& v : map.values) {
      if (unit(rng) >= density) continue;
      v = coarse ? std::floor(unit(rng) * 4.0f) / 4.0f + 0.2f : unit(rng);
      if (trial % 5 == 0 && unit(rng) < 0.1f) v = specials[trial / 5 % 4];
    }
    const int32_t max_count = trial % 3 == 0 ? 3 : 20;
    int32_t count = -1;
    std::vector<int32_t> found(20 * 3, -7);
    ai::find_peaks(&count, found.data(), map.values.data(), map.shape(), 0.2f, 5, max_count);
    int32_t expected_count = -1;
    std::vector<int32_t> expected(20 * 3, -7);
    plain_find_peaks(expected_count, expected.data(), map, 0.2f, max_count);
    SCOPED_TRACE(::testing::Message()
                 << "trial " << trial << ": " << map.rows << " x " << map.cols);
    ASSERT_EQ(count, expected_count);
    ASSERT_EQ(found, expected);
  }
}

TEST(PoseRefinePeaks, WindowCentres) {
  struct Row {
    const char* name;
    Map map;
    float threshold;
    std::vector<std::pair<float, float>> expected;  // pixels
  };
  Map top(8, 8);  // rows 0..2 of column 4: 0.5, 1, 0.5; row -1 reads row 1
  top.at(0, 4) = 0.5f;
  top.at(1, 4) = 1.0f;
  top.at(2, 4) = 0.5f;
  Map bottom(8, 8);  // the mirror image at the last rows
  bottom.at(7, 4) = 0.5f;
  bottom.at(6, 4) = 1.0f;
  bottom.at(5, 4) = 0.5f;
  Map corner(8, 8);  // symmetric after reflection: stays put
  corner.at(0, 0) = 1.0f;
  corner.at(0, 1) = 0.5f;
  corner.at(1, 0) = 0.5f;
  Map plateau(8, 8);
  plateau.at(3, 3) = 0.5f;
  plateau.at(3, 4) = 0.5f;
  Map negative(5, 5, -1.0f);  // threshold 0: the zero is a peak, its window sums below 0
  negative.at(2, 2) = 0.0f;
  Map zeros(3, 8);
  const Row rows[] = {
      // Row -1 reads row 1 but weighs -1: the centre moves outward.
      {"top border", top, 0.2f, {{1.0f / 3.0f, 4.0f}}},
      {"bottom border", bottom, 0.2f, {{20.0f / 3.0f, 4.0f}}},
      {"corner", corner, 0.2f, {{0.0f, 0.0f}}},
      {"plateau refines to one point", plateau, 0.2f, {{3.0f, 3.5f}, {3.0f, 3.5f}}},
      {"weights below zero keep the pixel", negative, 0.0f, {{2.0f, 2.0f}}},
      {"zero weights keep the pixel", zeros, 0.0f, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4},
                                                    {0, 5}, {0, 6}, {0, 7}, {1, 0}, {1, 1},
                                                    {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6},
                                                    {1, 7}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = refine(row.map, row.threshold);
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t p = 0; p < got.size(); ++p) {
      EXPECT_NEAR(got[p].first, row.expected[p].first, 1e-5) << p;
      EXPECT_NEAR(got[p].second, row.expected[p].second, 1e-5) << p;
    }
  }
}

TEST(PoseRefinePeaks, ScoreIsTheStoredIntegerOverTenThousand) {
  Map map(5, 5);
  map.at(2, 2) = 0.9582f;
  Peaks peaks = find(map, 0.2f);
  std::vector<float> refined =
      ai::refine_peaks(&peaks.count, peaks.triples.data(), map.values.data(), map.shape(), 5, 20);
  EXPECT_EQ(refined[2], 9582 / 10000.0f);
  EXPECT_EQ(refined[3 * 20 - 1], 0.0f) << "triples beyond the count stay zero";
}

// One link from part 0 to part 1 on a 56 x 56 field.
TEST(PosePafScore, SamplesSevenPointsAndAlwaysDividesBySeven) {
  const int32_t links[1][4] = {{0, 1, 0, 1}};
  struct Row {
    const char* name;
    float from_col;
    float to_col;
    float expected_samples;  // on the field, each adding about 1
  };
  const Row rows[] = {
      {"inside the map", 10.5f, 17.5f, 7.0f},
      {"sink outside: only samples on the map count", 52.5f, 59.5f, 4.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> paf(2 * kstest::kPlane, 0.0f);
    for (int c = 0; c < 56; ++c) paf[kstest::kPlane + 10 * 56 + c] = 1.0f;  // row 10, horizontal
    const int32_t counts[2] = {1, 1};
    std::vector<float> refined(2 * 20 * 3, 0.0f);
    refined[0] = 10.5f / 56.0f;
    refined[1] = row.from_col / 56.0f;
    refined[20 * 3] = 10.5f / 56.0f;
    refined[20 * 3 + 1] = row.to_col / 56.0f;
    std::vector<float> scores =
        ai::paf_score_graph(paf.data(), {2, 56, 56}, links, 1, counts, refined.data(), 7, 20);
    EXPECT_NEAR(scores[0], row.expected_samples / 7.0f, 1e-5);
    EXPECT_EQ(scores[1], 0.0f) << "entries beyond the counts stay zero";
  }
}

// The limb length is the float square root with only the small addend in
// double: a diagonal limb of one pixel each way scores exactly that.
TEST(PosePafScore, LengthIsTheFloatRootWithTheAddendInDouble) {
  const int32_t links[1][4] = {{0, 1, 0, 1}};
  std::vector<float> paf(2 * kstest::kPlane, 1.0f);
  const int32_t counts[2] = {1, 1};
  std::vector<float> refined(2 * 20 * 3, 0.0f);
  refined[0] = 10.5f / 56.0f;
  refined[1] = 10.5f / 56.0f;
  refined[20 * 3] = 11.5f / 56.0f;
  refined[20 * 3 + 1] = 11.5f / 56.0f;
  std::vector<float> scores =
      ai::paf_score_graph(paf.data(), {2, 56, 56}, links, 1, counts, refined.data(), 7, 20);
  EXPECT_EQ(scores[0], 1.41421247f) << "all in double gives 1.41421235f";
}

TEST(PoseAssignment, KeepsOnlyFiniteScoresAboveOneTenth) {
  const int32_t links[1][4] = {{0, 1, 0, 1}};
  struct Row {
    const char* name;
    float score;
    bool kept;
  };
  const Row rows[] = {
      {"exactly 0.1f", 0.1f, false},
      {"just above", std::nextafter(0.1f, 1.0f), true},
      {"infinite", kInf, false},
      {"NaN", kNan, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> scores(20 * 20, 0.0f);
    scores[0] = row.score;
    const int32_t counts[2] = {1, 1};
    std::vector<int32_t> connections = ai::assignment(scores.data(), links, 1, counts, 0.1f, 20);
    EXPECT_EQ(connections[0], row.kept ? 0 : -1);
    EXPECT_EQ(connections[20], row.kept ? 0 : -1);
  }
}

// A NaN limb is no connection at all: it does not push real limbs out of the
// matching (as a limb of score 0 would).
TEST(PoseAssignment, NonFiniteScoresCannotWin) {
  const int32_t links[1][4] = {{0, 1, 0, 1}};
  for (float bad : {kNan, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    std::vector<float> scores(20 * 20, 0.0f);
    scores[0 * 20 + 0] = bad;
    scores[0 * 20 + 1] = 0.15f;
    scores[1 * 20 + 0] = 0.2f;
    scores[1 * 20 + 1] = 0.5f;
    const int32_t counts[2] = {2, 2};
    std::vector<int32_t> connections = ai::assignment(scores.data(), links, 1, counts, 0.1f, 20);
    EXPECT_EQ(connections[0], 1);
    EXPECT_EQ(connections[1], 0);
  }
}

TEST(PoseAssignment, MaximisesTheTotalScore) {
  const int32_t links[1][4] = {{0, 1, 0, 1}};
  std::vector<float> scores(20 * 20, 0.0f);
  // Greedy would take 0.9 and leave 0.2; the best pairing totals 1.65.
  scores[0 * 20 + 0] = 0.9f;
  scores[0 * 20 + 1] = 0.8f;
  scores[1 * 20 + 0] = 0.85f;
  scores[1 * 20 + 1] = 0.2f;
  const int32_t counts[2] = {2, 2};
  std::vector<int32_t> connections = ai::assignment(scores.data(), links, 1, counts, 0.1f, 20);
  EXPECT_EQ(connections[0], 1);
  EXPECT_EQ(connections[1], 0);
  EXPECT_EQ(connections[20 + 0], 1);
  EXPECT_EQ(connections[20 + 1], 0);
}

// Blocks of up to 20 x 20 go through the flat solver, blocks in a score
// graph wider than it through the row-vector one: the same scores in both
// layouts must give the same connections.
TEST(PoseAssignment, FlatAndRowSolversConnectTheSame) {
  const int32_t links[2][4] = {{0, 1, 0, 1}, {2, 3, 1, 0}};
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> count(0, 20);
  std::uniform_int_distribution<int> tenths(-2, 6);
  std::uniform_real_distribution<float> real(-0.5f, 1.0f);
  constexpr int32_t kWide = 40;
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t counts[2] = {count(rng), count(rng)};
    std::vector<float> narrow(2 * 20 * 20, 0.0f);
    std::vector<float> wide(2 * kWide * kWide, 0.0f);
    for (int k = 0; k < 2; ++k) {
      for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
          // Tenths tie often and land on the 0.1 limit; reals do not.
          float v = trial % 2 ? static_cast<float>(tenths(rng)) / 10.0f : real(rng);
          if (trial % 7 == 0 && (a + b) % 5 == 0) v = kNan;
          narrow[(k * 20 + a) * 20 + b] = v;
          wide[(k * kWide + a) * kWide + b] = v;
        }
      }
    }
    const std::vector<int32_t> flat = ai::assignment(narrow.data(), links, 2, counts, 0.1f, 20);
    const std::vector<int32_t> rows = ai::assignment(wide.data(), links, 2, counts, 0.1f, kWide);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    for (int k = 0; k < 2; ++k) {
      for (int side = 0; side < 2; ++side) {
        for (int p = 0; p < 20; ++p) {
          ASSERT_EQ(flat[(k * 2 + side) * 20 + p], rows[(k * 2 + side) * kWide + p])
              << "link " << k << " side " << side << " peak " << p;
        }
      }
    }
  }
}

TEST(PoseConnectParts, GroupsInScanOrder) {
  // Parts 0 - 1 - 2 in a chain; part 0 has two peaks, part 1 one, part 2 two.
  const int32_t links[2][4] = {{0, 1, 0, 1}, {2, 3, 1, 2}};
  const int32_t counts[3] = {2, 1, 2};
  std::vector<int32_t> connections(2 * 2 * 20, -1);
  connections[0 * 40 + 1] = 0;  // link 0: source peak 1 -> sink peak 0
  connections[0 * 40 + 20 + 0] = 1;
  connections[1 * 40 + 0] = 1;  // link 1: source peak 0 -> sink peak 1
  connections[1 * 40 + 20 + 1] = 0;
  auto people = ai::connect_parts(connections.data(), links, 2, counts, 3, 20, 100);
  // Peak 0 of part 0 is alone; peak 1 of part 0 starts the chain; peak 0 of
  // part 2 is alone. Peaks already taken start nobody.
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[0], (std::vector<int32_t>{0, -1, -1}));
  EXPECT_EQ(people[1], (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(people[2], (std::vector<int32_t>{-1, -1, 0}));
  EXPECT_EQ(ai::connect_parts(connections.data(), links, 2, counts, 3, 20, 2).size(), 2u);
}

TEST(PoseDecoder, TwoPeopleInOrderWithAndWithoutLimbs) {
  const std::vector<std::vector<Pixel>> people = kstest::two_people();
  const std::vector<float> tensor = kstest::pose_tensor(people);
  const float score = static_cast<float>(static_cast<int32_t>(0.8f * 10000.0f)) / 10000.0f;
  for (bool limbs : {false, true}) {
    SCOPED_TRACE(limbs ? "with limbs" : "keypoints only");
    ai::Result result;
    ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), default_settings(),
                                              result, limbs));
    const auto& records = only_list(result);
    ASSERT_EQ(records.size(), limbs ? 70u : 36u);
    size_t next = 0;
    for (const std::vector<Pixel>& person : people) {
      for (int part = 0; part < 18; ++part) {
        SCOPED_TRACE(part);
        const ai::DetectionBoxResult& r = records[next++];
        EXPECT_EQ(r.obj_id, part);
        EXPECT_EQ(r.obj_label, kstest::pose_keypoint_names[part]);
        EXPECT_EQ(r.class_id, 0);
        EXPECT_EQ(r.class_label, kstest::pose_keypoint_names[part]);
        EXPECT_NEAR(r.x1, (person[part].col + 0.5f) / 56.0f, 1e-5);
        EXPECT_NEAR(r.y1, (person[part].row + 0.5f) / 56.0f, 1e-5);
        EXPECT_EQ(r.x2, r.x1);
        EXPECT_EQ(r.y2, r.y1);
        EXPECT_EQ(r.prob, score);
        EXPECT_EQ(r.meta, "pose");
      }
      if (!limbs) continue;
      for (int link = 0; link < 17; ++link) {
        SCOPED_TRACE(link);
        const ai::DetectionBoxResult& r = records[next++];
        const Pixel from = person[kstest::pose_links[link][2]];
        const Pixel to = person[kstest::pose_links[link][3]];
        EXPECT_EQ(r.obj_id, 18 + link);
        EXPECT_EQ(r.obj_label, "");
        EXPECT_EQ(r.class_label, "pose");
        EXPECT_NEAR(r.x1, (from.col + 0.5f) / 56.0f, 1e-5);
        EXPECT_NEAR(r.y1, (from.row + 0.5f) / 56.0f, 1e-5);
        EXPECT_NEAR(r.x2, (to.col + 0.5f) / 56.0f, 1e-5);
        EXPECT_NEAR(r.y2, (to.row + 0.5f) / 56.0f, 1e-5);
        EXPECT_EQ(r.prob, 1.0f);
        EXPECT_EQ(r.meta, "pose");
      }
    }
  }
}

// A limb of 14 pixels whose field is 1 on a single pixel, 4 past its
// source: 7 samples land on every second pixel and score it 1/7 (kept); 6
// samples step over it and score 0, so the two keypoints part.
TEST(PoseDecoder, LimbIsScoredOnSevenSamples) {
  std::vector<float> tensor(kstest::kPoseFloats, 0.0f);
  const Pixel source = {20, 10}, sink = {20, 24};
  kstest::add_peak(tensor, kstest::pose_links[0][2], source, 0.8f);
  kstest::add_peak(tensor, kstest::pose_links[0][3], sink, 0.8f);
  float* horizontal =
      tensor.data() + (kstest::kKeypoints + kstest::pose_links[0][1]) * kstest::kPlane;
  horizontal[source.row * kstest::kGrid + source.col + 4] = 1.0f;
  ai::Result result;
  ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), default_settings(),
                                            result, true));
  const auto& records = only_list(result);
  ASSERT_EQ(records.size(), 3u) << "one person: two keypoints and their limb";
  EXPECT_EQ(records[2].obj_id, 18);
}

TEST(PoseDecoder, NoPeaksGiveOneEmptyList) {
  const std::vector<float> tensor(kstest::kPoseFloats, 0.0f);
  ai::Result result;
  ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), default_settings(),
                                            result, true));
  EXPECT_TRUE(only_list(result).empty());
}

// Threshold 0 on zeros: every pixel is a peak with an empty window. Each part
// keeps its first 20, nothing connects, and the people stop at 100.
TEST(PoseDecoder, ZeroThresholdOnZerosKeepsPixelCentres) {
  const std::vector<float> tensor(kstest::kPoseFloats, 0.0f);
  ai::PoseSettings settings = default_settings();
  settings.threshold = 0.0f;
  ai::Result result;
  ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), settings, result, true));
  const auto& records = only_list(result);
  ASSERT_EQ(records.size(), 100u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].obj_id, static_cast<int32_t>(i / 20));
    EXPECT_FLOAT_EQ(records[i].x1, (static_cast<float>(i % 20) + 0.5f) / 56.0f);
    EXPECT_FLOAT_EQ(records[i].y1, 0.5f / 56.0f);
  }
}

TEST(PoseDecoder, RefusesWhatDoesNotFitTheBodyModel) {
  struct Row {
    const char* name;
    ai::BlobSizes blob_sizes;
    size_t floats;
  };
  const Row rows[] = {
      {"no blob sizes", {}, kstest::kPoseFloats},
      {"one entry", {{18, 18}}, kstest::kPoseFloats},
      {"17 keypoint maps", {{17, 17}, {42, 42}}, kstest::kPoseFloats},
      {"19 keypoint maps", {{19, 19}, {42, 42}}, kstest::kPoseFloats},
      {"one float short", {{18, 18}, {42, 42}}, kstest::kPoseFloats - 1},
      {"empty tensor", {{18, 18}, {42, 42}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Exactly as long as stated, so that any read past it is caught.
    std::vector<float> tensor(row.floats, 0.5f);
    ai::Result result;
    EXPECT_FALSE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), {0.2f, row.blob_sizes},
                                               result, true));
    EXPECT_EQ(result.type, ai::ResultType::None);
  }
  ai::Result result;
  EXPECT_FALSE(ai::pose_translate_imeplement(nullptr, kstest::kPoseFloats, default_settings(),
                                             result, true));
}

TEST(PoseDecoder, ValuesThatAreNotFiniteEndWithoutLimbs) {
  struct Row {
    const char* name;
    float cmap;  // fill of the confidence maps, or 0 for the two people
    float paf;   // fill of the part-affinity fields
    size_t people_keypoints;
  };
  const Row rows[] = {
      {"all NaN", kNan, kNan, 0},
      {"all infinite", kInf, kInf, 0},
      {"all minus infinite", -kInf, -kInf, 0},
      {"two people, NaN fields", 0, kNan, 36},
      {"two people, infinite fields", 0, kInf, 36},
      {"two people, minus infinite fields", 0, -kInf, 36},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> tensor = kstest::pose_tensor(kstest::two_people(), 0.8f, false);
    if (row.cmap != 0) std::fill(tensor.begin(), tensor.begin() + 18 * kstest::kPlane, row.cmap);
    std::fill(tensor.begin() + 18 * kstest::kPlane, tensor.end(), row.paf);
    ai::Result result;
    ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), default_settings(),
                                              result, true));
    const auto& records = only_list(result);
    // No limb connects: each keypoint is a person of its own.
    EXPECT_EQ(records.size(), row.people_keypoints);
    for (const auto& r : records) {
      EXPECT_LT(r.obj_id, 18);
      EXPECT_TRUE(std::isfinite(r.x1) && std::isfinite(r.y1));
    }
  }
}

// Finite but extreme fields overflow inside the solver (inf - inf); the
// decoding still ends with finite, well-formed records.
TEST(PoseDecoder, ExtremeFiniteFieldsStillEnd) {
  std::vector<float> tensor = kstest::pose_tensor(kstest::two_people(), 0.8f, false);
  for (size_t i = 18 * kstest::kPlane; i < tensor.size(); ++i) {
    tensor[i] = (i / 7) % 2 == 0 ? FLT_MAX : -FLT_MAX;
  }
  ai::Result result;
  ASSERT_TRUE(ai::pose_translate_imeplement(tensor.data(), tensor.size(), default_settings(),
                                            result, true));
  const auto& records = only_list(result);
  size_t keypoints = 0;
  for (const auto& r : records) {
    if (r.obj_id < 18) ++keypoints;
    EXPECT_TRUE(std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) &&
                std::isfinite(r.y2));
  }
  // Limbs may now join peaks of one part into one group, where the later
  // one wins: at most one record per peak.
  EXPECT_GT(keypoints, 0u);
  EXPECT_LE(keypoints, 36u);
}
