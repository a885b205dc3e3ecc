// The pose decoder on one 60 x 56 x 56 tensor, as a ratio to streaming the
// same bytes with memcpy.
#include <random>

#include "bench_support.h"
#include "pose_fixture.h"
#include "pose_trans_impl.h"

namespace {

namespace ai = kestrom::ai;

// Every map holds far more than 20 peaks and the fields are noise, so each
// limb's matching is a full 20 x 20 problem without structure.
std::vector<float> worst_case_tensor() {
  std::vector<float> tensor(kstest::kPoseFloats, 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (int part = 0; part < kstest::kKeypoints; ++part) {
    for (int r = 0; r < kstest::kGrid; r += 3) {
      for (int c = 0; c < kstest::kGrid; c += 3) {
        tensor[part * kstest::kPlane + r * kstest::kGrid + c] = 0.5f;
      }
    }
  }
  for (size_t i = kstest::kKeypoints * kstest::kPlane; i < tensor.size(); ++i) {
    tensor[i] = noise(rng);
  }
  return tensor;
}

void decode(benchmark::State& state, const std::vector<float>& tensor) {
  const ai::PoseSettings settings{0.2f, {{18, 18}, {42, 42}}};
  const double baseline = ksbench::memcpy_seconds(tensor.data(), tensor.size() * sizeof(float));
  ksbench::run_with_ratio(state, baseline, [&] {
    ai::Result result;
    bool ok = ai::pose_translate_imeplement(tensor.data(), tensor.size(), settings, result, true);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(result);
  });
}

void BM_PoseEmpty(benchmark::State& state) {
  decode(state, std::vector<float>(kstest::kPoseFloats, 0.0f));
}
void BM_PoseTwoPeople(benchmark::State& state) {
  decode(state, kstest::pose_tensor(kstest::two_people()));
}
void BM_PoseTwentyPeaksPerMap(benchmark::State& state) { decode(state, worst_case_tensor()); }

}  // namespace

BENCHMARK(BM_PoseEmpty);
BENCHMARK(BM_PoseTwoPeople);
BENCHMARK(BM_PoseTwentyPeaksPerMap);
