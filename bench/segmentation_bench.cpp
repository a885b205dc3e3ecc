// Segment and SegmentFCN at the sizes they meet in the field, alone and
// through their elements (decode, attach and the frame's release), on one
// thread (argument 1), on 2 or 4 workers (arguments 2, 4) and as shipped
// (argument 0: the worker pool, the process's cores up to 4). Each is
// reported as "ratio" to the memory bound of the work: reading the blob once
// at this machine's streaming-read speed plus writing the map's records once
// at its plain-store speed, both probed in the same run. "faults_per_frame"
// counts the minor page faults of the timed frames; run each benchmark in a
// fresh process (--benchmark_filter) to see them as a pipeline does, with
// glibc's default malloc settings.
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_gst.h"
#include "bench_support.h"
#include "gstksmeta_read.h"
#include "kstrans_fcn.h"
#include "kstrans_segment.h"
#include "segment_decoders.h"
#include "segment_storage.h"
#include "trans_supports.h"
#include "worker_pool.h"

using namespace kestrom::ai;

namespace {

const std::vector<std::string>& voc_labels() {
  static const std::vector<std::string> labels = {
      "background", "aeroplane", "bicycle",     "bird",  "boat",        "bottle", "bus",
      "car",        "cat",       "chair",       "cow",   "diningtable", "dog",    "horse",
      "motorbike",  "person",    "pottedplant", "sheep", "sofa",        "train",  "tvmonitor"};
  return labels;
}

// Scores in [0, 1) from a fixed sequence, or class indices 0 … classes-1.
std::vector<float> blob_of(size_t floats, int class_indices = 0, uint32_t seed = 12345) {
  std::vector<float> blob(floats);
  uint32_t state = seed;
  for (float& v : blob) {
    state = state * 1664525u + 1013904223u;
    v = class_indices > 0 ? static_cast<float>((state >> 8) % static_cast<uint32_t>(class_indices))
                          : static_cast<float>(state >> 8) / 16777216.0f;
  }
  return blob;
}

// Two frames' blobs, taken in turn: with random scores the class of
// nearly every cell changes from one frame to the next, the worst case for
// a map kept from the frame before.
using Frames = std::array<std::vector<float>, 2>;

Frames frames_of(size_t floats, int class_indices = 0) {
  return {blob_of(floats, class_indices, 12345), blob_of(floats, class_indices, 54321)};
}

// The memory bound of decoding `blob` into a map of `cells` records.
double bound_seconds(const std::vector<float>& blob, size_t cells) {
  return ksbench::memory_bound_seconds(static_cast<double>(blob.size() * sizeof(float)),
                                       static_cast<double>(cells * sizeof(SegmentResult)));
}

// Times `frame` in the benchmark's loop as a ratio to `bound`, with the
// page faults per frame; argument 0 runs with the shipped worker pool,
// argument 1 on the calling thread alone.
template <typename Fn>
void run_frames(benchmark::State& state, double bound, Fn&& frame) {
  kstrans::set_worker_limit(static_cast<unsigned>(state.range(0)));
  frame();  // storage kept from here on, as from a pipeline's first frame
  const long faults = ksbench::minor_faults();
  ksbench::run_with_ratio(state, bound, frame);
  state.counters["faults_per_frame"] =
      static_cast<double>(ksbench::minor_faults() - faults) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["workers"] =
      state.range(0) == 0 ? kstrans::default_workers() : static_cast<double>(state.range(0));
  kstrans::set_worker_limit(0);
}

void decoder_bench(benchmark::State& state, Translator decoder, const std::vector<int>& dims,
                   const Frames& frames, size_t cells) {
  bool decoded = true;
  size_t turn = 0;
  run_frames(state, bound_seconds(frames[0], cells), [&] {
    const std::vector<float>& blob = frames[turn++ % 2];
    Result result;
    decoded = decoder(blob.data(), dims, voc_labels(), TranslateInfo(), result) && decoded;
    benchmark::DoNotOptimize(result);
    // As the elements do once the map is attached.
    kstrans::keep_map_storage(result);
  });
  if (!decoded) state.SkipWithError("decoder failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frames[0].size() * sizeof(float)));
}

// The two elements of the maps.
void gst_ready() {
  ksbench::gst_ready(
      {{"kstrans_segment", kstrans_segment_get_type()}, {"kstrans_fcn", kstrans_fcn_get_type()}});
}

void element_bench(benchmark::State& state, const char* launch, const Frames& frames,
                   size_t cells) {
  gst_ready();
  const std::string labels_path = std::string(P_tmpdir) + "/ks-segmentation-bench-labels.txt";
  {
    std::string text;
    for (const std::string& l : voc_labels()) text += l + "\n";
    FILE* f = std::fopen(labels_path.c_str(), "w");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  const std::string description = std::string(launch) + " label=" + labels_path;
  GstHarness* h = gst_harness_new_parse(description.c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw");
  const std::vector<float>& blob = frames[0];
  const gsize bytes = blob.size() * sizeof(float);
  size_t turn = 0;
  bool attached = true;

  run_frames(state, bound_seconds(blob, cells), [&] {
    GstBufferList* list = gst_buffer_list_new();
    gst_buffer_list_add(list, gst_buffer_new_allocate(nullptr, 16, nullptr));
    // The blob is lent, not copied: the inference element hands its own.
    gst_buffer_list_add(
        list, gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                          const_cast<float*>(frames[turn++ % 2].data()), bytes, 0,
                                          bytes, nullptr, nullptr));
    gst_pad_push_list(h->srcpad, list);
    GstBuffer* frame = gst_harness_pull(h);
    attached = attached && ks_meta_result_count(frame) == 1;
    gst_buffer_unref(frame);
  });
  if (!attached) state.SkipWithError("no result attached");
  gst_harness_teardown(h);
  std::remove(labels_path.c_str());
}

// The metadata library's share: attaching a decoded map to a frame and
// releasing the frame, as a ratio to one read of the map's records at this
// machine's streaming-read speed. First argument 0: Segment's 640 × 640 map
// of random classes; 1: SegmentFCN's default 1024 × 512 map, classes in runs.
// Second argument: threads, as for the decoders (the compaction of a large
// map runs on the same pool). Third argument 1: with the class ids the
// decoder made for the map, as the elements attach it, so that the library
// keeps those instead of reading the records.
void BM_AttachRelease(benchmark::State& state) {
  static const std::vector<float> scores = blob_of(21u * 640 * 640);
  gst_ready();
  Result result;
  SegmentClassIds ids;
  const bool fcn = state.range(0) == 1;
  const bool decoded = fcn ? fcn_with_ids(scores.data(), {1, 3, 512, 1024, 21, 10, 26},
                                          voc_labels(), TranslateInfo(), result, ids)
                           : segment_with_ids(scores.data(), {1, 21, 640, 640}, voc_labels(),
                                              TranslateInfo(), result, ids);
  const bool given = state.range(2) == 1;
  if (!decoded) {
    state.SkipWithError("decoder failed");
    return;
  }
  const double cells = fcn ? 1024.0 * 512.0 : 640.0 * 640.0;
  bool attached = true;
  kstrans::set_worker_limit(static_cast<unsigned>(state.range(1)));
  const long faults = ksbench::minor_faults();
  ksbench::run_with_ratio(
      state, ksbench::memory_bound_seconds(cells * sizeof(SegmentResult), 0), [&] {
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, 16, nullptr);
        attached = (given ? attach_inference_result(frame, nullptr, result, {}, ids)
                          : attach_inference_result(frame, nullptr, result, {})) != 0 &&
                   attached;
        gst_buffer_unref(frame);
      });
  state.counters["faults_per_frame"] =
      static_cast<double>(ksbench::minor_faults() - faults) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  kstrans::set_worker_limit(0);
  if (!attached) state.SkipWithError("not attached");
}

// Segment: 640 × 640, 21 classes, batch 1.
void BM_Segment_640x640x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 640 * 640);
  decoder_bench(state, Segment, {1, 21, 640, 640}, blob, 640u * 640);
}
void BM_SegmentElement_640x640x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 640 * 640);
  element_bench(state, "kstrans_segment class_num=21", blob, 640u * 640);
}

// Segment with only_max_prob: one plane of class indices.
void BM_SegmentOnlyMaxProb_640x640(benchmark::State& state) {
  static const Frames blob = frames_of(640u * 640, 21);
  decoder_bench(state, Segment, {1, 640, 640}, blob, 640u * 640);
}
void BM_SegmentElementOnlyMaxProb_640x640(benchmark::State& state) {
  static const Frames blob = frames_of(640u * 640, 21);
  element_bench(state, "kstrans_segment only_max_prob=true", blob, 640u * 640);
}

// Small maps: 160 × 160 stays below the pool's threshold, 320 × 320 is
// just above it.
void BM_Segment_160x160x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 160 * 160);
  decoder_bench(state, Segment, {1, 21, 160, 160}, blob, 160u * 160);
}
void BM_SegmentElement_160x160x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 160 * 160);
  element_bench(state, "kstrans_segment class_num=21 blob_width=160 blob_height=160", blob,
                160u * 160);
}
void BM_Segment_320x320x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 320 * 320);
  decoder_bench(state, Segment, {1, 21, 320, 320}, blob, 320u * 320);
}
void BM_SegmentElement_320x320x21(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 320 * 320);
  element_bench(state, "kstrans_segment class_num=21 blob_width=320 blob_height=320", blob,
                320u * 320);
}

// SegmentFCN with the element's defaults: 21 × 10 × 26 into 512 × 1024.
void BM_SegmentFCN_Defaults(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 10 * 26);
  decoder_bench(state, SegmentFCN, {1, 3, 512, 1024, 21, 10, 26}, blob, 512u * 1024);
}
void BM_SegmentFCNElement_Defaults(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 10 * 26);
  element_bench(state, "kstrans_fcn", blob, 512u * 1024);
}

// SegmentFCN from a 64 × 128 grid into 512 × 1024.
void BM_SegmentFCN_64x128(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 64 * 128);
  decoder_bench(state, SegmentFCN, {1, 3, 512, 1024, 21, 64, 128}, blob, 512u * 1024);
}
void BM_SegmentFCNElement_64x128(benchmark::State& state) {
  static const Frames blob = frames_of(21u * 64 * 128);
  element_bench(state, "kstrans_fcn blob_height=64 blob_width=128", blob, 512u * 1024);
}

}  // namespace

BENCHMARK(BM_AttachRelease)
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);
// Threads: 1, 2 and 4 workers, then as shipped (0).
BENCHMARK(BM_Segment_640x640x21)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElement_640x640x21)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentOnlyMaxProb_640x640)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElementOnlyMaxProb_640x640)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segment_160x160x21)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElement_160x160x21)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segment_320x320x21)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElement_320x320x21)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCN_Defaults)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCNElement_Defaults)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCN_64x128)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCNElement_64x128)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
