// Ratios against a baseline measured in the same run: these machines are
// shared and noisy, so only relative figures mean anything.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ksbench {

// Seconds per call of `fn`, the best of a few short rounds.
template <typename Fn>
double seconds_per_call(Fn&& fn, int rounds = 5, int calls = 0) {
  using clock = std::chrono::steady_clock;
  if (calls <= 0) {
    // Aim for rounds of about 20 ms.
    auto t0 = clock::now();
    fn();
    double one = std::chrono::duration<double>(clock::now() - t0).count();
    calls = one > 0 ? static_cast<int>(0.02 / one) + 1 : 1000;
  }
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) fn();
    double s = std::chrono::duration<double>(clock::now() - t0).count() / calls;
    if (s < best) best = s;
  }
  return best;
}

// The time of streaming `bytes` bytes with memcpy, per call. The copy lands
// half a page away from the source modulo 4096: a destination just past the
// source modulo 4096 (4K aliasing) makes memcpy up to 20 times slower, and the
// baseline would then depend on where the heap happened to put it.
inline double memcpy_seconds(const void* src, size_t bytes) {
  std::vector<unsigned char> buffer(bytes + 4096);
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
  unsigned char* dst = buffer.data() + ((from + 2048 - base) & 4095);
  return seconds_per_call([&] {
    std::memcpy(dst, src, bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  });
}

// Runs `fn` in the benchmark's loop and reports its time per call as the
// counter "ratio" to `baseline_seconds` (and the baseline itself in µs).
template <typename Fn>
void run_with_ratio(benchmark::State& state, double baseline_seconds, Fn&& fn) {
  using clock = std::chrono::steady_clock;
  int64_t calls = 0;
  auto t0 = clock::now();
  for (auto _ : state) {
    fn();
    ++calls;
  }
  double per_call = std::chrono::duration<double>(clock::now() - t0).count() /
                    static_cast<double>(calls > 0 ? calls : 1);
  state.counters["ratio"] = per_call / baseline_seconds;
  state.counters["baseline_us"] = baseline_seconds * 1e6;
}

}  // namespace ksbench
