// Segment and SegmentFCN at the sizes they meet in the field, alone and
// through their elements (with attaching). Each is reported as a ratio to
// reading the blob once plus writing the map's cells once, measured in the
// same run.
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gstksmeta_read.h"
#include "kstrans_fcn.h"
#include "kstrans_segment.h"
#include "trans_supports.h"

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
std::vector<float> blob_of(size_t floats, int class_indices = 0) {
  std::vector<float> blob(floats);
  uint32_t state = 12345;
  for (float& v : blob) {
    state = state * 1664525u + 1013904223u;
    v = class_indices > 0 ? static_cast<float>((state >> 8) % static_cast<uint32_t>(class_indices))
                          : static_cast<float>(state >> 8) / 16777216.0f;
  }
  return blob;
}

using Floats4 = float __attribute__((vector_size(16)));

// Reads every float once, at memory speed (four independent sums of four).
float sum_of(const std::vector<float>& blob) {
  Floats4 acc[4] = {};
  size_t i = 0;
  for (; i + 16 <= blob.size(); i += 16) {
    for (int k = 0; k < 4; ++k) {
      Floats4 v;
      std::memcpy(&v, blob.data() + i + 4 * k, sizeof v);
      acc[k] += v;
    }
  }
  float total = 0.0f;
  for (; i < blob.size(); ++i) total += blob[i];
  for (const Floats4& a : acc) total += a[0] + a[1] + a[2] + a[3];
  return total;
}

// The baseline: one read of the blob and one write of a map's cells.
double baseline_seconds(const std::vector<float>& blob, size_t cells) {
  std::vector<SegmentResult> map(cells);
  const SegmentResult cell{1, voc_labels()[1]};
  return ksbench::seconds_per_call([&] {
    benchmark::DoNotOptimize(sum_of(blob));
    std::fill(map.begin(), map.end(), cell);
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  });
}

void decoder_bench(benchmark::State& state, Translator decoder, const std::vector<int>& dims,
                   const std::vector<float>& blob, size_t cells) {
  const double baseline = baseline_seconds(blob, cells);
  ksbench::run_with_ratio(state, baseline, [&] {
    Result result;
    if (!decoder(blob.data(), dims, voc_labels(), TranslateInfo(), result)) {
      state.SkipWithError("decoder failed");
    }
    benchmark::DoNotOptimize(result);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(blob.size() * sizeof(float)));
}

// GStreamer with the two elements registered from the linked objects, and
// no plugin folders scanned.
void gst_ready() {
  static bool ready = [] {
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_PLUGIN_PATH_1_0", "", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("GST_REGISTRY_UPDATE", "no", 1);
    gst_init(nullptr, nullptr);
    gst_element_register(nullptr, "kstrans_segment", GST_RANK_NONE, kstrans_segment_get_type());
    gst_element_register(nullptr, "kstrans_fcn", GST_RANK_NONE, kstrans_fcn_get_type());
    return true;
  }();
  (void)ready;
}

void element_bench(benchmark::State& state, const char* launch, const std::vector<float>& blob,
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
  const gsize bytes = blob.size() * sizeof(float);
  bool attached = true;

  const double baseline = baseline_seconds(blob, cells);
  ksbench::run_with_ratio(state, baseline, [&] {
    GstBufferList* list = gst_buffer_list_new();
    gst_buffer_list_add(list, gst_buffer_new_allocate(nullptr, 16, nullptr));
    // The blob is lent, not copied: the inference element hands its own.
    gst_buffer_list_add(
        list, gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<float*>(blob.data()),
                                          bytes, 0, bytes, nullptr, nullptr));
    gst_pad_push_list(h->srcpad, list);
    GstBuffer* frame = gst_harness_pull(h);
    attached = attached && ks_meta_result_count(frame) == 1;
    gst_buffer_unref(frame);
  });
  if (!attached) state.SkipWithError("no result attached");
  gst_harness_teardown(h);
  std::remove(labels_path.c_str());
}

// Segment: 640 × 640, 21 classes, batch 1.
void BM_Segment_640x640x21(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 640 * 640);
  decoder_bench(state, Segment, {1, 21, 640, 640}, blob, 640u * 640);
}
void BM_SegmentElement_640x640x21(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 640 * 640);
  element_bench(state, "kstrans_segment class_num=21", blob, 640u * 640);
}

// Segment with only_max_prob: one plane of class indices.
void BM_SegmentOnlyMaxProb_640x640(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(640u * 640, 21);
  decoder_bench(state, Segment, {1, 640, 640}, blob, 640u * 640);
}
void BM_SegmentElementOnlyMaxProb_640x640(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(640u * 640, 21);
  element_bench(state, "kstrans_segment only_max_prob=true", blob, 640u * 640);
}

// SegmentFCN with the element's defaults: 21 × 10 × 26 into 512 × 1024.
void BM_SegmentFCN_Defaults(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 10 * 26);
  decoder_bench(state, SegmentFCN, {1, 3, 512, 1024, 21, 10, 26}, blob, 512u * 1024);
}
void BM_SegmentFCNElement_Defaults(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 10 * 26);
  element_bench(state, "kstrans_fcn", blob, 512u * 1024);
}

// SegmentFCN from a 64 × 128 grid into 512 × 1024.
void BM_SegmentFCN_64x128(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 64 * 128);
  decoder_bench(state, SegmentFCN, {1, 3, 512, 1024, 21, 64, 128}, blob, 512u * 1024);
}
void BM_SegmentFCNElement_64x128(benchmark::State& state) {
  static const std::vector<float> blob = blob_of(21u * 64 * 128);
  element_bench(state, "kstrans_fcn blob_height=64 blob_width=128", blob, 512u * 1024);
}

}  // namespace

BENCHMARK(BM_Segment_640x640x21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElement_640x640x21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentOnlyMaxProb_640x640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentElementOnlyMaxProb_640x640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCN_Defaults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCNElement_Defaults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCN_64x128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFCNElement_64x128)->Unit(benchmark::kMillisecond);
