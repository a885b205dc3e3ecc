/*
 * Checks how ClassifierTopology picks the best class of each image. A table of small hand-made
 * tensors fixes the rules for labels, ties, margins and odd shapes, and a second table covers
 * calls that must be refused. A last test feeds pseudo-random score lists to the decoder and to a
 * simple reference scan and requires the same winner and the same bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "trans_supports.h"

using namespace kestrom::ai;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Best {
  std::string label;
  float prob;
};

// One decoding case. The scores are laid out image after image, so dims {2, 3} take the first
// three values for image 0 and the next three for image 1.
struct Row {
  const char* name;
  std::vector<int> dims;
  TranslateInfo info;
  std::vector<std::string> labels;
  std::vector<float> scores;
  std::vector<Best> expected;  // one per image
};

}  // namespace

TEST(ClassifierTopology, BestClassPerImage) {
  const std::vector<std::string> animals = {"cat", "dog", "bird"};
  const Row rows[] = {
      {"labelled", {1, 3}, {}, animals, {0.1f, 0.7f, 0.2f}, {{"dog", 0.7f}}},
      {"no labels: the index in decimal", {1, 3}, {}, {}, {0.1f, 0.7f, 0.2f}, {{"1", 0.7f}}},
      {"labels shorter than the classes", {1, 3}, {}, {"cat"}, {0.1f, 0.2f, 0.7f}, {{"2", 0.7f}}},
      {"a tie goes to the earlier class", {1, 2}, {}, {}, {0.5f, 0.5f}, {{"0", 0.5f}}},
      {"all negative: class 0 with 0.0",
       {1, 3},
       {},
       animals,
       {-2.0f, -1.0f, -3.0f},
       {{"cat", 0.0f}}},
      {"scores within 1e-8 of 0.0 never win", {1, 2}, {}, {}, {5e-9f, 1e-8f}, {{"0", 0.0f}}},
      {"the first float above 1e-8 wins",
       {1, 2},
       {},
       {},
       {1e-8f, std::nextafter(1e-8f, 1.0f)},
       {{"1", std::nextafter(1e-8f, 1.0f)}}},
      {"beating the best by 1e-8 or less is not enough",
       {1, 3},
       {},
       {},
       {0.0f, 2e-8f, 2.5e-8f},
       {{"1", 2e-8f}}},
      {"batch of two in image order",
       {2, 3},
       {},
       {},
       {0.1f, 0.8f, 0.1f, 0.6f, 0.3f, 0.1f},
       {{"1", 0.8f}, {"0", 0.6f}}},
      {"cls_num replaces dims[1]",
       {2, 3},
       {{"cls_num", TranslateElem(2)}},
       {},
       {0.1f, 0.8f, 0.1f, 0.6f, 0.3f, 0.1f},
       {{"1", 0.8f}, {"1", 0.6f}}},
      {"cls_num alone gives the class count",
       {1},
       {{"cls_num", TranslateElem(2)}},
       {},
       {0.3f, 0.1f},
       {{"0", 0.3f}}},
      {"no classes: class 0 with 0.0 per image",
       {2, 0},
       {},
       animals,
       {},
       {{"cat", 0.0f}, {"cat", 0.0f}}},
      {"no images: no records", {0, 3}, {}, {}, {}, {}},
      {"NaN never wins", {1, 3}, {}, {}, {kNaN, 0.3f, kNaN}, {{"1", 0.3f}}},
      {"infinity wins and holds", {1, 3}, {}, {}, {0.2f, kInf, kInf}, {{"1", kInf}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result result;
    result.make_boxes().resize(1);  // filling discards what the result held
    // Cases without scores pass a null tensor, so {2, 0} and {0, 3} also show that a shape needing
    // no values succeeds without one.
    ASSERT_TRUE(ClassifierTopology(row.scores.empty() ? nullptr : row.scores.data(), row.dims,
                                   row.labels, row.info, result));
    const Classifications* out = result.classifications();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), row.expected.size());
    for (size_t n = 0; n < out->size(); ++n) {
      const ClassificationResult& got = (*out)[n];
      EXPECT_EQ(got.index, 0);
      EXPECT_EQ(got.name, "");
      EXPECT_EQ(got.label, row.expected[n].label) << "image " << n;
      // Exact comparison is right here: the winning probability is an input score passed through
      // unchanged, or the starting 0.0.
      EXPECT_EQ(got.prob, row.expected[n].prob) << "image " << n;
    }
  }
}

// A refused call must leave the type at None, so a caller never finds a half-filled result. The
// shape {1} fails here only because no cls_num supplies the class count.
TEST(ClassifierTopology, ShapelessCallsFailAndLeaveTheResultAlone) {
  const float scores[] = {0.1f, 0.9f};
  struct Case {
    const char* name;
    const void* blob;
    std::vector<int> dims;
  } cases[] = {
      {"no dims", scores, {}},
      {"no class count", scores, {1}},
      {"no tensor", nullptr, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result;
    EXPECT_FALSE(ClassifierTopology(c.blob, c.dims, {}, TranslateInfo(), result));
    EXPECT_EQ(result.type, ResultType::None);
  }
}

// The decoder skips blocks of scores that cannot win; it must pick exactly
// what the plain scan of every score picks, wherever the winner sits.
TEST(ClassifierTopology, AgreesWithThePlainScanOnLongScoreLists) {
  // The reference: it starts at class 0 with 0.0 and moves on only for a score that beats the best
  // so far by more than 1e-8.
  auto plain_scan = [](const std::vector<float>& s, float* best) {
    size_t winner = 0;
    *best = 0.0f;
    for (size_t i = 0; i < s.size(); ++i) {
      float difference = s[i] - *best;
      // The difference is taken in float and compared in double. Near 0.25 floats lie about 3e-8
      // apart, so 0.25f + 1e-8f rounds to 0.25f and ties, while the next float wins. NaN
      // differences compare false, and infinity minus infinity is NaN, so the first infinity
      // stays.
      if (static_cast<double>(difference) > 1e-8) {
        *best = s[i];
        winner = i;
      }
    }
    return winner;
  };
  // Values chosen so that blocks hold ties, near-ties, NaN and infinities.
  const float pool[] = {0.0f, 0.25f, 0.25f + 1e-8f, std::nextafter(0.25f, 1.0f),
                        0.5f, -1.0f, 1e-8f,         2e-8f,
                        kNaN, kInf,  -kInf,         0.75f};
  // A fixed seed and wrapping 32-bit arithmetic repeat the same lists on each run, so a trial
  // number in a failure message can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 400; ++trial) {
    // Lengths run from 0 to 69, so lists also end partway through a block. An empty list expects
    // class 0 with 0.0.
    std::vector<float> scores(next() % 70);
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // picking from the pool.
    for (float& s : scores) s = pool[(next() >> 8) % (sizeof pool / sizeof pool[0])];
    float expected_prob = 0.0f;
    size_t expected = plain_scan(scores, &expected_prob);

    Result result;
    ASSERT_TRUE(ClassifierTopology(scores.data(), {1, static_cast<int>(scores.size())}, {},
                                   TranslateInfo(), result));
    const ClassificationResult& got = result.classifications()->front();
    ASSERT_EQ(got.label, std::to_string(expected)) << "trial " << trial;
    // Comparing bytes is stricter than ==, which would let -0.0 pass for 0.0.
    ASSERT_EQ(std::memcmp(&got.prob, &expected_prob, sizeof(float)), 0) << "trial " << trial;
  }
}
