// Ratios against a baseline measured in the same run: these machines are
// shared and noisy, so only relative figures mean anything.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// This machine's memory speed: the best streaming read and the best
// plain-store write of a buffer far larger than the caches, in bytes per
// second. Measured once per process; the buffers are larger than glibc's
// largest dynamic mmap threshold, so freeing them leaves malloc's settings
// as a fresh process has them.
using Words2 = uint64_t __attribute__((vector_size(16)));

struct Bandwidth {
  double read = 0;
  double write = 0;
};

inline const Bandwidth& memory_bandwidth() {
  static const Bandwidth measured = [] {
    constexpr size_t kWords = (size_t{256} << 20) / sizeof(uint64_t);
    std::vector<uint64_t> buffer(kWords, 1);
    Bandwidth b;
    // Four independent vector sums, 64 bytes a step.
    const double read = seconds_per_call(
        [&] {
          Words2 acc[4] = {};
          const uint64_t* p = buffer.data();
          for (size_t i = 0; i + 8 <= kWords; i += 8) {
            for (size_t k = 0; k < 4; ++k) {
              Words2 v;
              std::memcpy(&v, p + i + 2 * k, sizeof v);
              acc[k] += v;
            }
          }
          const Words2 total = acc[0] + acc[1] + acc[2] + acc[3];
          benchmark::DoNotOptimize(total);
        },
        7, 1);
    // Vector stores of values that change, so the loop is not turned into
    // memset, whose non-temporal stores no record construction gets.
    uint64_t seed = 0;
    const double write = seconds_per_call(
        [&] {
          ++seed;
          uint64_t* p = buffer.data();
          Words2 v = {seed, seed + 1};
          const Words2 step = {2, 2};
          for (size_t i = 0; i + 8 <= kWords; i += 8) {
            for (size_t k = 0; k < 4; ++k) {
              std::memcpy(p + i + 2 * k, &v, sizeof v);
              v += step;
            }
          }
          benchmark::DoNotOptimize(p);
          benchmark::ClobberMemory();
        },
        7, 1);
    b.read = static_cast<double>(kWords * sizeof(uint64_t)) / read;
    b.write = static_cast<double>(kWords * sizeof(uint64_t)) / write;
    return b;
  }();
  return measured;
}

// Seconds for reading `read_bytes` once and writing `written_bytes` once at
// this machine's memory speed.
inline double memory_bound_seconds(double read_bytes, double written_bytes) {
  const Bandwidth& b = memory_bandwidth();
  return read_bytes / b.read + written_bytes / b.write;
}

// Minor page faults of this process so far.
inline long minor_faults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace ksbench
