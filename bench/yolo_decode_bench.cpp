// YOLOv3 decoding at the default geometry (416 input, blobs 52/26/13, 80
// classes, one image), as a ratio to a memcpy of the same tensor.
//   sparse: a few dozen candidates, as a real frame gives
//   dense:  random scores that let thousands of candidates through
//   flood:  uniform random scores at threshold 0.3, about 289,000 candidates
// and the suppressions alone from 1,000 to 289,000 candidates, per candidate
// as a ratio to the 1,000 case, as shipped and on one thread; likewise the
// merging walk over a run of boxes that one box grows through, 1,000 to
// 40,000 boxes; and on realistic frames (10 to 200 objects, closely around
// the 200 candidates from which the index is used), the suppressions as
// shipped against the plain walk and against OpenCV's cv::dnn::NMSBoxes on
// the same boxes; and the concentric frame, whose merging walk the work
// bound cuts short, as a ratio to the flood.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <opencv2/dnn.hpp>
#include <random>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "openvino_yolov3.h"
#include "suppression/yolo_nms.h"
#include "tensorrt_yolov3.h"
#include "trans_map.h"
#include "worker_pool.h"
#include "yolo_candidate.h"
#include "yolo_trans_impl.h"

namespace {

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;

constexpr int kClasses = 80;
constexpr int kEntries = kClasses + 5;
using Sides = std::array<int, 3>;
// Output order that gives every grid the anchors of its scale: the element's
// default masks, and the rows of each engine's built-in table.
const Sides kElementSides = {52, 26, 13};
const Sides kOpenVINOSides = {26, 52, 13};
const Sides kTensorRTSides = {13, 26, 52};

enum class Activation { Raw, Sigmoid };
enum class Density { Sparse, Dense };

// Values of one kind of tensor: raw scores in [lo, hi), or logits.
struct Scores {
  float objectness_lo, objectness_hi;
  float class_lo, class_hi;
};

// The tensor, blocks in the order of `sides`.
std::vector<float> make_tensor(const Sides& sides, Activation act, Density density, const Scores& s,
                               uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto in = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };
  std::vector<float> tensor;
  for (int side : sides) {
    const size_t plane = static_cast<size_t>(side) * side;
    std::vector<float> block(3 * kEntries * plane);
    auto at = [&](int slot, int entry, size_t cell) -> float& {
      return block[(static_cast<size_t>(slot) * kEntries + entry) * plane + cell];
    };
    for (int slot = 0; slot < 3; ++slot) {
      for (size_t cell = 0; cell < plane; ++cell) {
        at(slot, 0, cell) = act == Activation::Raw ? unit(rng) : in(-3, 3);
        at(slot, 1, cell) = act == Activation::Raw ? unit(rng) : in(-3, 3);
        at(slot, 2, cell) = in(-1, 1);
        at(slot, 3, cell) = in(-1, 1);
        at(slot, 4, cell) = in(s.objectness_lo, s.objectness_hi);
        for (int c = 0; c < kClasses; ++c) at(slot, 5 + c, cell) = in(s.class_lo, s.class_hi);
      }
    }
    if (density == Density::Sparse) {
      // About a dozen objects per blob, each seen by two neighbouring cells.
      for (int object = 0; object < 12; ++object) {
        size_t cell = static_cast<size_t>(unit(rng) * static_cast<float>(plane - 1));
        int slot = object % 3;
        int class_id = object * 7 % kClasses;
        for (size_t c : {cell, cell + 1}) {
          at(slot, 4, c) = act == Activation::Raw ? 0.97f : 6.0f;
          at(slot, 5 + class_id, c) = act == Activation::Raw ? 0.95f : 5.0f;
        }
      }
    }
    tensor.insert(tensor.end(), block.begin(), block.end());
  }
  return tensor;
}

std::vector<int> engine_dims(const Sides& sides) {
  std::vector<int> dims;
  for (int side : sides) dims.insert(dims.end(), {1, 3 * kEntries, side, side});
  return dims;
}

kestrom::ai::TranslateInfo input_416() {
  kestrom::ai::TranslateInfo info;
  info["iw"] = kestrom::ai::TranslateElem(int32_t{416});
  info["ih"] = kestrom::ai::TranslateElem(int32_t{416});
  return info;
}

kstrans::YoloConfig element_config(float threshold) {
  kstrans::YoloConfig c;
  c.threshold = threshold;
  c.blob_sizes = {{52, 52}, {26, 26}, {13, 13}};
  c.masks = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  c.anchors = {{10, 13},  {16, 30},  {33, 23},   {30, 61},  {62, 45},
               {59, 119}, {116, 90}, {156, 198}, {373, 326}};
  return c;
}

// A decoder under test: its tensor, and how to decode it and count its
// candidates before suppression.
struct Case {
  std::vector<float> tensor;
  double candidates = 0;
  double kept = 0;
};

Case element_case(Density density, float threshold) {
  Case c;
  Scores scores =
      density == Density::Sparse ? Scores{0.0f, 0.2f, 0.0f, 0.1f} : Scores{0.0f, 1.0f, 0.0f, 0.33f};
  c.tensor = make_tensor(kElementSides, Activation::Raw, density, scores, 1);
  kstrans::YoloConfig config = element_config(threshold);
  const float* read = c.tensor.data();
  for (size_t j = 0; j < 3; ++j) {
    std::vector<DetectionBoxResult> boxes;
    const int side = kElementSides[j];
    kstrans::ParseYOLOV3Output(read, 416, 416, {1, 3 * kEntries, side, side}, static_cast<int>(j),
                               3, config.masks, config.anchors, {}, boxes, threshold, false);
    c.candidates += static_cast<double>(boxes.size());
    read += static_cast<size_t>(3 * kEntries) * side * side;
  }
  Result r;
  kstrans::yolo_translate_imeplement(c.tensor.data(), config, r, false);
  c.kept = static_cast<double>(r.boxes()->front().size());
  return c;
}

using EngineParse = void (*)(const float*, unsigned long, unsigned long, std::vector<int>,
                             const int&, const std::vector<std::string>&,
                             std::vector<DetectionBoxResult>&, const double&);

Case engine_case(const Sides& sides, Activation act, Density density, const Scores& scores,
                 EngineParse parse, kestrom::ai::Translator translate) {
  Case c;
  c.tensor = make_tensor(sides, act, density, scores, 2);
  const float* read = c.tensor.data();
  std::vector<int> dims = engine_dims(sides);
  for (int k = 0; k < 3; ++k) {
    std::vector<DetectionBoxResult> boxes;
    parse(read, 416, 416, {dims.begin() + 4 * k, dims.begin() + 4 * k + 4}, k, {}, boxes, 0.8);
    c.candidates += static_cast<double>(boxes.size());
    read += static_cast<size_t>(3 * kEntries) * sides[k] * sides[k];
  }
  Result r;
  translate(c.tensor.data(), dims, {}, input_416(), r);
  c.kept = static_cast<double>(r.boxes()->front().size());
  return c;
}

void report(benchmark::State& state, const Case& c) {
  state.counters["candidates"] = c.candidates;
  state.counters["kept"] = c.kept;
}

double baseline(const Case& c) {
  return ksbench::memcpy_seconds(c.tensor.data(), c.tensor.size() * sizeof(float));
}

void element(benchmark::State& state, Density density, float threshold) {
  static const Case sparse = element_case(Density::Sparse, 0.8f);
  static const Case dense = element_case(Density::Dense, 0.3f);
  const Case& c = density == Density::Sparse ? sparse : dense;
  const kstrans::YoloConfig config = element_config(threshold);
  ksbench::run_with_ratio(state, baseline(c), [&] {
    Result r;
    kstrans::yolo_translate_imeplement(c.tensor.data(), config, r, false);
    benchmark::DoNotOptimize(r);
  });
  report(state, c);
}

enum class Engine { OpenVINO, TensorRT };

// The engines' tensors: raw scores for OpenVINO, logits for TensorRT.
const Case& engine_tensor(Engine engine, Density density) {
  static const Case ov_sparse =
      engine_case(kOpenVINOSides, Activation::Raw, Density::Sparse, {0.0f, 0.5f, 0.0f, 0.1f},
                  kestrom::ai::ParseYOLOV3Output, kestrom::ai::OpenVINO_Yolov3);
  static const Case ov_dense =
      engine_case(kOpenVINOSides, Activation::Raw, Density::Dense, {0.0f, 1.0f, 0.0f, 0.9f},
                  kestrom::ai::ParseYOLOV3Output, kestrom::ai::OpenVINO_Yolov3);
  static const Case rt_sparse =
      engine_case(kTensorRTSides, Activation::Sigmoid, Density::Sparse, {-8.0f, -2.0f, -8.0f, 2.0f},
                  kestrom::ai::RTParseYOLOV3Output, kestrom::ai::TensorRT_Yolov3);
  static const Case rt_dense =
      engine_case(kTensorRTSides, Activation::Sigmoid, Density::Dense, {-2.0f, 6.0f, -8.0f, 2.5f},
                  kestrom::ai::RTParseYOLOV3Output, kestrom::ai::TensorRT_Yolov3);
  if (engine == Engine::OpenVINO) return density == Density::Sparse ? ov_sparse : ov_dense;
  return density == Density::Sparse ? rt_sparse : rt_dense;
}

void engine_decoder(benchmark::State& state, Engine engine, Density density) {
  const Case& c = engine_tensor(engine, density);
  const std::vector<int> dims =
      engine_dims(engine == Engine::OpenVINO ? kOpenVINOSides : kTensorRTSides);
  const kestrom::ai::Translator decode =
      engine == Engine::OpenVINO ? kestrom::ai::Translator(kestrom::ai::OpenVINO_Yolov3)
                                 : kestrom::ai::Translator(kestrom::ai::TensorRT_Yolov3);
  const kestrom::ai::TranslateInfo info = input_416();
  ksbench::run_with_ratio(state, baseline(c), [&] {
    Result r;
    decode(c.tensor.data(), dims, {}, info, r);
    benchmark::DoNotOptimize(r);
  });
  report(state, c);
}

// The dense element frame's suppression alone, indexed against the plain
// pairwise walk that compares every alive box with every later one.
void suppression(benchmark::State& state, kestrom::ai::yolo::Indexing indexing) {
  static const std::vector<kestrom::ai::yolo::Candidate> sorted = [] {
    Case c = element_case(Density::Dense, 0.3f);
    kstrans::YoloConfig config = element_config(0.3f);
    std::vector<DetectionBoxResult> boxes;
    const float* read = c.tensor.data();
    for (size_t j = 0; j < 3; ++j) {
      const int side = kElementSides[j];
      kstrans::ParseYOLOV3Output(read, 416, 416, {1, 3 * kEntries, side, side}, static_cast<int>(j),
                                 3, config.masks, config.anchors, {}, boxes, 0.3, false);
      read += static_cast<size_t>(3 * kEntries) * side * side;
    }
    std::vector<kestrom::ai::yolo::Candidate> list;
    for (const DetectionBoxResult& b : boxes)
      list.push_back({b.x1, b.y1, b.x2, b.y2, b.prob, 0, 0});
    kestrom::ai::yolo::sort_highest_first(list);
    return list;
  }();
  static const Case dense = element_case(Density::Dense, 0.3f);
  std::vector<kestrom::ai::yolo::Candidate> work, kept;
  ksbench::run_with_ratio(state, baseline(dense), [&] {
    work = sorted;
    kept.clear();
    int32_t counter = 0;
    kestrom::ai::yolo::suppress_merging(work, 0.45, counter, kept, indexing);
    benchmark::DoNotOptimize(kept.data());
  });
  state.counters["candidates"] = static_cast<double>(sorted.size());
  state.counters["kept"] = static_cast<double>(kept.size());
}

// Uniform random scores: a lower threshold lets more candidates through,
// spread alike over the frame (0.3: the flood).
const std::vector<float>& uniform_tensor() {
  static const std::vector<float> tensor =
      make_tensor(kElementSides, Activation::Raw, Density::Dense, {0, 1, 0, 1}, 3);
  return tensor;
}

// The element decoder's candidates of the uniform tensor at `threshold`.
std::vector<kestrom::ai::yolo::Candidate> uniform_candidates(float threshold) {
  kstrans::YoloConfig config = element_config(threshold);
  std::vector<DetectionBoxResult> boxes;
  const float* read = uniform_tensor().data();
  for (size_t j = 0; j < 3; ++j) {
    const int side = kElementSides[j];
    kstrans::ParseYOLOV3Output(read, 416, 416, {1, 3 * kEntries, side, side}, static_cast<int>(j),
                               3, config.masks, config.anchors, {}, boxes, threshold, false);
    read += static_cast<size_t>(3 * kEntries) * side * side;
  }
  std::vector<kestrom::ai::yolo::Candidate> list;
  for (const DetectionBoxResult& b : boxes) list.push_back({b.x1, b.y1, b.x2, b.y2, b.prob, 0, 0});
  return list;
}

enum class Walk { Merging, Dropping };

// One suppression (sort included) of `list`, through `work` into `kept`.
void suppress_once(const std::vector<kestrom::ai::yolo::Candidate>& list, Walk walk,
                   std::vector<kestrom::ai::yolo::Candidate>& work,
                   std::vector<kestrom::ai::yolo::Candidate>& kept) {
  work = list;
  kept.clear();
  if (walk == Walk::Merging) {
    kestrom::ai::yolo::sort_highest_first(work);
    int32_t counter = 0;
    kestrom::ai::yolo::suppress_merging(work, 0.45, counter, kept);
  } else {
    kestrom::ai::yolo::sort_lowest_first(work);
    kestrom::ai::yolo::suppress_dropping(work, 0.4, kept);
  }
  benchmark::DoNotOptimize(kept.data());
}

// Seconds of one suppression of `list`.
double suppression_seconds(const std::vector<kestrom::ai::yolo::Candidate>& list, Walk walk) {
  std::vector<kestrom::ai::yolo::Candidate> work, kept;
  return ksbench::seconds_per_call([&] { suppress_once(list, walk, work, kept); }, 3);
}

// Runs the suppression of `list` as the benchmark's loop and reports its
// time per candidate, also as a ratio to that of `smallest` in this run.
void report_per_candidate(benchmark::State& state,
                          const std::vector<kestrom::ai::yolo::Candidate>& list,
                          const std::vector<kestrom::ai::yolo::Candidate>& smallest, Walk walk) {
  const double per_candidate_smallest =
      suppression_seconds(smallest, walk) / static_cast<double>(smallest.size());
  std::vector<kestrom::ai::yolo::Candidate> work, kept;
  using clock = std::chrono::steady_clock;
  int64_t calls = 0;
  auto t0 = clock::now();
  for (auto _ : state) {
    suppress_once(list, walk, work, kept);
    ++calls;
  }
  const double per_call = std::chrono::duration<double>(clock::now() - t0).count() /
                          static_cast<double>(calls > 0 ? calls : 1);
  const double per_candidate = per_call / static_cast<double>(list.size());
  state.counters["candidates"] = static_cast<double>(list.size());
  state.counters["kept"] = static_cast<double>(kept.size());
  state.counters["per_candidate_ns"] = per_candidate * 1e9;
  state.counters["vs_1k"] = per_candidate / per_candidate_smallest;
}

// Thresholds that let about 1k, 10k, 100k and 289k candidates through.
const float kScaleThresholds[] = {0.952f, 0.85f, 0.55f, 0.3f};

// Per-candidate time of the suppression at about `state.range(0)` thousand
// candidates, as a ratio to the 1k case measured in the same run; with the
// library's workers as shipped (0) or on one thread (1).
void suppression_scaling(benchmark::State& state, Walk walk, unsigned workers) {
  kstrans::set_worker_limit(workers);
  static std::vector<kestrom::ai::yolo::Candidate> lists[4];
  if (lists[0].empty()) {
    for (int k = 0; k < 4; ++k) lists[k] = uniform_candidates(kScaleThresholds[k]);
  }
  report_per_candidate(state, lists[state.range(0)], lists[0], walk);
  kstrans::set_worker_limit(0);
}

// A run of boxes sliding across the frame in walk order: the first box
// takes them one after another, growing each time, so one walk meets every
// box of the run.
std::vector<kestrom::ai::yolo::Candidate> sliding_run(size_t n) {
  std::vector<kestrom::ai::yolo::Candidate> list;
  for (size_t k = 0; k < n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n);
    list.push_back({0.5f * t, 0.4f, 0.5f * t + 0.3f, 0.7f, 1 - 0.5f * t, 0, 0});
  }
  return list;
}

// Per-candidate time of the merging walk over sliding runs of 1,000,
// 10,000 and 40,000 boxes on one thread, as a ratio to the run of 1,000.
void sliding_run_scaling(benchmark::State& state) {
  kstrans::set_worker_limit(1);
  static const std::vector<kestrom::ai::yolo::Candidate> lists[3] = {
      sliding_run(1000), sliding_run(10000), sliding_run(40000)};
  report_per_candidate(state, lists[state.range(0)], lists[0], Walk::Merging);
  kstrans::set_worker_limit(0);
}

// The flood frame through the element's decoder, as a ratio to a memcpy of
// its tensor; as shipped (0) or on one thread (1).
void flood(benchmark::State& state, unsigned workers) {
  kstrans::set_worker_limit(workers);
  const std::vector<float>& tensor = uniform_tensor();
  const kstrans::YoloConfig config = element_config(0.3f);
  size_t kept = 0;
  ksbench::run_with_ratio(state, ksbench::memcpy_seconds(tensor.data(), tensor.size() * 4), [&] {
    Result r;
    kstrans::yolo_translate_imeplement(tensor.data(), config, r, false);
    kept = r.boxes()->front().size();
    benchmark::DoNotOptimize(r);
  });
  state.counters["kept"] = static_cast<double>(kept);
  kstrans::set_worker_limit(0);
}

// Roughly concentric boxes: one 200x200 blob of 3 slots and 9 classes, every
// slot centred near the frame's middle by an offset that scales with its
// size sc ~ U(0.02, 1), widths sc, heights sc * U(0.7, 1.4) (anchors (1,1),
// (2,1), (1,2) of an input of 1), objectness 1 and class scores k / 997, at
// threshold 0: about 1.08 million candidates, of which the bound keeps a
// million, whose merging walk as written takes minutes.
struct ConcentricFrame {
  std::vector<float> tensor;
  kstrans::YoloConfig config;
};

const ConcentricFrame& concentric_frame() {
  static const ConcentricFrame frame = [] {
    constexpr int kSide = 200;
    constexpr int kClassCount = 9;
    constexpr size_t kEntryCount = kClassCount + 5;
    constexpr size_t kPlane = size_t{kSide} * kSide;
    ConcentricFrame f;
    f.tensor.assign(3 * kEntryCount * kPlane, 0.0f);
    std::mt19937 rng(30);
    std::uniform_real_distribution<float> size(0.02f, 1.0f);
    std::uniform_real_distribution<float> offset(-0.2f, 0.2f);
    std::uniform_real_distribution<float> aspect(0.7f, 1.4f);
    for (size_t slot = 0; slot < 3; ++slot) {
      float* at = f.tensor.data() + slot * kEntryCount * kPlane;
      for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
          const size_t cell = static_cast<size_t>(row) * kSide + static_cast<size_t>(col);
          const float sc = size(rng);
          at[cell] = (0.5f + offset(rng) * sc) * kSide - static_cast<float>(col);
          at[kPlane + cell] = (0.5f + offset(rng) * sc) * kSide - static_cast<float>(row);
          at[2 * kPlane + cell] = std::log(sc);
          at[3 * kPlane + cell] = std::log(sc * aspect(rng));
          at[4 * kPlane + cell] = 1.0f;
          for (int k = 0; k < kClassCount; ++k) {
            at[(5 + static_cast<size_t>(k)) * kPlane + cell] = static_cast<float>(k) / 997.0f;
          }
        }
      }
    }
    f.config.class_num = kClassCount;
    f.config.input_width = 1;
    f.config.input_height = 1;
    f.config.threshold = 0.0f;
    f.config.blob_sizes = {{kSide, kSide}};
    f.config.masks = {{0, 1, 2}};
    f.config.anchors = {{1, 1}, {2, 1}, {1, 2}};
    return f;
  }();
  return frame;
}

// Seconds of one pass of the element's decoder over `tensor`.
double decode_seconds(const std::vector<float>& tensor, const kstrans::YoloConfig& config) {
  return ksbench::seconds_per_call(
      [&] {
        Result r;
        kstrans::yolo_translate_imeplement(tensor.data(), config, r, false);
        benchmark::DoNotOptimize(r);
      },
      1);
}

// The concentric frame through the element's decoder as shipped, as a ratio
// to the flood frame measured in the same run; `seconds` is the time of one
// frame, `kept` the candidates the work bound leaves to suppression.
void concentric(benchmark::State& state) {
  const ConcentricFrame& frame = concentric_frame();
  const double flood_seconds = decode_seconds(uniform_tensor(), element_config(0.3f));
  size_t kept = 0;
  size_t of = 0;
  using clock = std::chrono::steady_clock;
  int64_t calls = 0;
  auto t0 = clock::now();
  for (auto _ : state) {
    Result r;
    size_t over_bound = 0;
    kstrans::yolo_translate_imeplement(frame.tensor.data(), frame.config, r, false, &over_bound,
                                       &kept, &of);
    benchmark::DoNotOptimize(r);
    ++calls;
  }
  const double per_call = std::chrono::duration<double>(clock::now() - t0).count() /
                          static_cast<double>(calls > 0 ? calls : 1);
  state.counters["seconds"] = per_call;
  state.counters["vs_flood"] = per_call / flood_seconds;
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["of"] = static_cast<double>(of);
}

// Candidate sets built to make the merging walk work hard, a million boxes
// each in walk order: nested boxes about one centre, large random boxes,
// one run that the first box grows through, a lattice of small boxes each
// just short of taking its neighbours, and boxes of random centres and
// sizes spanning the frame.
enum class Hard { Nested, Large, Sliding, Lattice, Spread };

std::vector<kestrom::ai::yolo::Candidate> hard_set(Hard kind) {
  constexpr size_t kCount = 1000000;
  std::mt19937 rng(static_cast<uint32_t>(kind) + 41);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<kestrom::ai::yolo::Candidate> list;
  list.reserve(kCount);
  for (size_t k = 0; k < kCount; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(kCount);
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    switch (kind) {
      case Hard::Nested: {
        const float half = 0.01f + 0.49f * unit(rng);
        x1 = 0.5f - half;
        y1 = std::max(0.0f, 0.5f - half * (0.8f + 0.4f * unit(rng)));
        x2 = 0.5f + half;
        y2 = 1.0f - y1;
        break;
      }
      case Hard::Large:
        x1 = 0.5f * unit(rng);
        y1 = 0.5f * unit(rng);
        x2 = x1 + 0.3f + 0.2f * unit(rng);
        y2 = y1 + 0.3f + 0.2f * unit(rng);
        break;
      case Hard::Sliding:
        x1 = 0.5f * t;
        y1 = 0.4f;
        x2 = x1 + 0.3f;
        y2 = 0.7f;
        break;
      case Hard::Lattice: {
        const size_t side = 1000;
        const float step = 1.0f / static_cast<float>(side);
        x1 = static_cast<float>(k % side) * step;
        y1 = static_cast<float>(k / side) * step;
        x2 = x1 + 1.6f * step;
        y2 = y1 + 1.6f * step;
        break;
      }
      case Hard::Spread: {
        const float cx = unit(rng), cy = unit(rng);
        const float w = unit(rng), h = unit(rng);
        x1 = std::max(0.0f, cx - w / 2);
        y1 = std::max(0.0f, cy - h / 2);
        x2 = std::min(1.0f, cx + w / 2);
        y2 = std::min(1.0f, cy + h / 2);
        break;
      }
    }
    x2 = std::min(1.0f, x2);
    y2 = std::min(1.0f, y2);
    list.push_back({x1, y1, x2, y2, 1.0f - 0.5f * t, 0, 0});
  }
  return list;
}

// One merging suppression of each hard set as shipped, as a ratio to the
// flood's measured in the same run; `kept` the candidates the work bound
// leaves to suppression.
void hard_sets(benchmark::State& state, Hard kind) {
  const std::vector<kestrom::ai::yolo::Candidate> list = hard_set(kind);
  const double flood_seconds = decode_seconds(uniform_tensor(), element_config(0.3f));
  size_t suppressed = 0;
  using clock = std::chrono::steady_clock;
  int64_t calls = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<kestrom::ai::yolo::Candidate> work = list, kept;
    int32_t counter = 0;
    auto t0 = clock::now();
    suppressed = kestrom::ai::yolo::suppress_merging(work, 0.45, counter, kept);
    seconds += std::chrono::duration<double>(clock::now() - t0).count();
    benchmark::DoNotOptimize(kept.data());
    ++calls;
  }
  const double per_call = seconds / static_cast<double>(calls > 0 ? calls : 1);
  state.counters["seconds"] = per_call;
  state.counters["vs_flood"] = per_call / flood_seconds;
  state.counters["kept"] = static_cast<double>(suppressed);
}

// A realistic frame: a quiet background and `objects` objects, each seen by
// a 2x2 block of cells of one anchor slot of one blob, with a second class
// close behind on every other object; the element decoder's candidates at
// threshold 0.5, in walk order for the merging walk.
std::vector<kestrom::ai::yolo::Candidate> real_frame(int objects) {
  std::mt19937 rng(static_cast<uint32_t>(7 + objects));
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> tensor =
      make_tensor(kElementSides, Activation::Raw, Density::Dense, {0.0f, 0.2f, 0.0f, 0.1f}, 11);
  std::vector<size_t> block_start;
  size_t at = 0;
  for (int side : kElementSides) {
    block_start.push_back(at);
    at += static_cast<size_t>(3 * kEntries) * side * side;
  }
  for (int object = 0; object < objects; ++object) {
    const int j = object % 3;
    const int side = kElementSides[j];
    const size_t plane = static_cast<size_t>(side) * side;
    const int slot = (object / 3) % 3;
    const int row = static_cast<int>(unit(rng) * static_cast<float>(side - 1));
    const int col = static_cast<int>(unit(rng) * static_cast<float>(side - 1));
    const int class_id = object * 7 % kClasses;
    for (int dr = 0; dr < 2; ++dr) {
      for (int dc = 0; dc < 2; ++dc) {
        const size_t cell = static_cast<size_t>(row + dr) * side + static_cast<size_t>(col + dc);
        float* slot_at =
            tensor.data() + block_start[j] + static_cast<size_t>(slot) * kEntries * plane;
        slot_at[4 * plane + cell] = 0.9f + 0.1f * unit(rng);
        slot_at[(5 + class_id) * plane + cell] = 0.8f + 0.2f * unit(rng);
        if (object % 2 == 1) slot_at[(5 + (class_id + 1) % kClasses) * plane + cell] = 0.7f;
      }
    }
  }
  kstrans::YoloConfig config = element_config(0.5f);
  std::vector<DetectionBoxResult> boxes;
  const float* read = tensor.data();
  for (size_t j = 0; j < 3; ++j) {
    const int side = kElementSides[j];
    kstrans::ParseYOLOV3Output(read, 416, 416, {1, 3 * kEntries, side, side}, static_cast<int>(j),
                               3, config.masks, config.anchors, {}, boxes, 0.5, false);
    read += static_cast<size_t>(3 * kEntries) * side * side;
  }
  std::vector<kestrom::ai::yolo::Candidate> list;
  for (const DetectionBoxResult& b : boxes) list.push_back({b.x1, b.y1, b.x2, b.y2, b.prob, 0, 0});
  kestrom::ai::yolo::sort_highest_first(list);
  return list;
}

// Seconds per call of `a` and of `b`, each the best of rounds that take
// turns, so that a load on this shared machine weighs on both alike.
template <typename A, typename B>
std::pair<double, double> best_interleaved(A&& a, B&& b, int rounds = 25) {
  const int calls_a = std::max(1, static_cast<int>(0.004 / ksbench::seconds_per_call(a, 1, 1)));
  const int calls_b = std::max(1, static_cast<int>(0.004 / ksbench::seconds_per_call(b, 1, 1)));
  double best_a = 1e30, best_b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    best_a = std::min(best_a, ksbench::seconds_per_call(a, 1, calls_a));
    best_b = std::min(best_b, ksbench::seconds_per_call(b, 1, calls_b));
  }
  return {best_a, best_b};
}

// On a realistic frame of `state.range(0)` objects: the element's merging
// suppression as shipped (the benchmark's loop), as a ratio to the plain
// pairwise walk on the same sorted boxes ("vs_plain", at most 1 is the
// goal); and the engines' dropping walk as shipped, sort included, as a
// ratio to cv::dnn::NMSBoxes on the same boxes and threshold ("vs_nmsboxes",
// at most 1.5 is the goal). Ratios of the best of several rounds each.
void real_frame_suppression(benchmark::State& state) {
  const std::vector<kestrom::ai::yolo::Candidate> sorted =
      real_frame(static_cast<int>(state.range(0)));
  std::vector<kestrom::ai::yolo::Candidate> work, kept;
  auto merging = [&](kestrom::ai::yolo::Indexing indexing) {
    work = sorted;
    kept.clear();
    int32_t counter = 0;
    kestrom::ai::yolo::suppress_merging(work, 0.45, counter, kept, indexing);
    benchmark::DoNotOptimize(kept.data());
  };
  auto dropping = [&] {
    work = sorted;
    kept.clear();
    kestrom::ai::yolo::sort_lowest_first(work);
    kestrom::ai::yolo::suppress_dropping(work, 0.4, kept);
    benchmark::DoNotOptimize(kept.data());
  };
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
  for (const auto& c : sorted) {
    rects.emplace_back(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
    scores.push_back(c.prob);
  }
  std::vector<int> indices;
  auto nmsboxes = [&] {
    indices.clear();
    cv::dnn::NMSBoxes(rects, scores, 0.0f, 0.4f, indices);
    benchmark::DoNotOptimize(indices.data());
  };
  const kestrom::ai::yolo::Indexing shipped;
  const kestrom::ai::yolo::Indexing plain{SIZE_MAX, -1};
  const auto [shipped_s, plain_s] =
      best_interleaved([&] { merging(shipped); }, [&] { merging(plain); });
  const auto [dropping_s, nmsboxes_s] = best_interleaved(dropping, nmsboxes);
  for (auto _ : state) merging(shipped);
  state.counters["candidates"] = static_cast<double>(sorted.size());
  state.counters["plain_us"] = plain_s * 1e6;
  state.counters["vs_plain"] = shipped_s / plain_s;
  state.counters["nmsboxes_us"] = nmsboxes_s * 1e6;
  state.counters["vs_nmsboxes"] = dropping_s / nmsboxes_s;
}

}  // namespace

BENCHMARK(real_frame_suppression)
    ->Arg(10)
    ->Arg(15)
    ->Arg(20)
    ->Arg(25)
    ->Arg(30)
    ->Arg(40)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(element, sparse, Density::Sparse, 0.8f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(element, dense_threshold_0_3, Density::Dense, 0.3f)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(engine_decoder, openvino_sparse, Engine::OpenVINO, Density::Sparse)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(engine_decoder, openvino_dense, Engine::OpenVINO, Density::Dense)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(engine_decoder, tensorrt_sparse, Engine::TensorRT, Density::Sparse)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(engine_decoder, tensorrt_dense, Engine::TensorRT, Density::Dense)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(suppression, dense_indexed, kestrom::ai::yolo::Indexing())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(suppression, dense_pairwise, kestrom::ai::yolo::Indexing{SIZE_MAX, -1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(suppression_scaling, merging, Walk::Merging, 0u)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(suppression_scaling, merging_one_thread, Walk::Merging, 1u)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(suppression_scaling, dropping, Walk::Dropping, 0u)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sliding_run_scaling)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flood, as_shipped, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flood, one_thread, 1u)->Unit(benchmark::kMillisecond);
BENCHMARK(concentric)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hard_sets, nested, Hard::Nested)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hard_sets, large, Hard::Large)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hard_sets, sliding, Hard::Sliding)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hard_sets, lattice, Hard::Lattice)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hard_sets, spread, Hard::Spread)->Iterations(1)->Unit(benchmark::kMillisecond);
