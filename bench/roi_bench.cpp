// What the region-of-interest metas add to a translator's frame. Each
// element frame (list in, decode, both attaches, frame out and released,
// on a 640 x 480 or 640 x 640 frame) is timed first; then the ROI attach
// alone on the same result (building the metas on a fresh buffer and its
// release) is reported as "ratio" to the rest of the frame: the element's
// time less the attach's, both measured in the same run. For the map,
// "per_copy" is the attach as a ratio to one memcpy of the class ids
// (4 bytes a cell).
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/gstvideometa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_gst.h"
#include "bench_support.h"
#include "gstksmeta_read.h"
#include "kstrans_segment.h"
#include "kstrans_ssd.h"
#include "kstrans_yolo.h"
#include "roi_metas.h"
#include "worker_pool.h"

namespace {

// The elements whose ROI metas are measured.
void gst_ready() {
  ksbench::gst_ready({{"kstrans_ssd", kstrans_ssd_get_type()},
                      {"kstrans_segment", kstrans_segment_get_type()},
                      {"kstrans_yolo", kstrans_yolo_get_type()}});
}

// 100 SSD records, all above the threshold, spread over the frame.
std::vector<float> ssd_records(int count) {
  std::vector<float> t;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i % 10) / 10.0f;
    const float y = static_cast<float>(i / 10) / 10.0f;
    t.insert(t.end(), {0.0f, static_cast<float>(1 + i % 20), 0.9f, x, y, x + 0.08f, y + 0.08f});
  }
  return t;
}

std::vector<float> class_plane(size_t cells, int classes) {
  std::vector<float> plane(cells);
  uint32_t state = 12345;
  for (float& v : plane) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>((state >> 8) % static_cast<uint32_t>(classes));
  }
  return plane;
}

std::vector<float> scores(size_t floats) {
  std::vector<float> blob(floats);
  uint32_t state = 54321;
  for (float& v : blob) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  return blob;
}

struct Element {
  GstHarness* h;
  std::vector<float> tensor;

  Element(const std::string& launch, const char* caps, std::vector<float> floats)
      : tensor(std::move(floats)) {
    gst_ready();
    h = gst_harness_new_parse(launch.c_str());
    gst_harness_set_src_caps_str(h, caps);
  }
  ~Element() { gst_harness_teardown(h); }

  // One frame through the element; the frame out (the caller releases it).
  GstBuffer* frame() {
    const gsize bytes = tensor.size() * sizeof(float);
    GstBufferList* list = gst_buffer_list_new();
    gst_buffer_list_add(list, gst_buffer_new_allocate(nullptr, 16, nullptr));
    // Lent, not copied: the inference element hands its own.
    gst_buffer_list_add(list, gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, tensor.data(),
                                                          bytes, 0, bytes, nullptr, nullptr));
    gst_pad_push_list(h->srcpad, list);
    return gst_harness_pull(h);
  }
};

// The ROI attach of the element's result as a ratio to the element's frame
// without it. The two are timed in turns, the best of each kept, so that a
// burst of load on the machine meets both alike.
void roi_share(benchmark::State& state, Element& element, kstrans::FrameSize size,
               size_t expected_rois) {
  kstrans::set_worker_limit(0);
  GstBuffer* first = element.frame();
  if (ks_meta_result_count(first) != 1 ||
      gst_buffer_get_n_meta(first, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE) != expected_rois) {
    const std::string seen =
        std::to_string(gst_buffer_get_n_meta(first, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE));
    gst_buffer_unref(first);
    state.SkipWithError(("the element attached " + seen + " ROIs").c_str());
    return;
  }
  const kestrom::ai::Result result = *ks_meta_result(first, 0);
  gst_buffer_unref(first);

  const auto attach = [&] {
    GstBuffer* frame = gst_buffer_new();
    kstrans::attach_roi_metas(frame, size, result);
    gst_buffer_unref(frame);
  };
  double whole = 1e30;
  double roi = 1e30;
  for (int turn = 0; turn < 10; ++turn) {
    whole =
        std::min(whole, ksbench::seconds_per_call([&] { gst_buffer_unref(element.frame()); }, 1));
    roi = std::min(roi, ksbench::seconds_per_call(attach, 1));
  }
  for (auto _ : state) attach();
  state.counters["ratio"] = roi / (whole - roi);
  state.counters["element_us"] = whole * 1e6;
  state.counters["roi_us"] = roi * 1e6;
}

void BM_RoiSsd_100Boxes(benchmark::State& state) {
  Element ssd("kstrans_ssd max_count=100 threshold=0.5",
              "video/x-raw,format=RGB,width=640,height=480", ssd_records(100));
  roi_share(state, ssd, {640, 480}, 100);
}

// YOLOv3 at its defaults (416 x 416, blobs 52, 26, 13, 80 classes): scores
// below the threshold everywhere but 100 small objects on the 13 grid, one
// a cell, none overlapping another.
std::vector<float> yolo_objects(int objects) {
  constexpr int kClasses = 80;
  constexpr int kEntries = kClasses + 5;
  std::vector<float> tensor;
  uint32_t state = 777;
  for (int side : {52, 26, 13}) {
    const size_t plane = static_cast<size_t>(side) * side;
    std::vector<float> block(3 * kEntries * plane);
    for (float& v : block) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<float>(state >> 8) / 16777216.0f * 0.3f;
    }
    if (side == 13) {
      auto at = [&](int entry, size_t cell) -> float& {
        return block[static_cast<size_t>(entry) * plane + cell];  // anchor slot 0
      };
      for (int k = 0; k < objects; ++k) {
        const size_t cell = static_cast<size_t>(k);
        at(0, cell) = 0.5f;
        at(1, cell) = 0.5f;
        at(2, cell) = -1.8f;  // about a sixth of the anchor: apart from its neighbours
        at(3, cell) = -1.8f;
        at(4, cell) = 0.97f;
        at(5 + k % kClasses, cell) = 0.95f;
      }
    }
    tensor.insert(tensor.end(), block.begin(), block.end());
  }
  return tensor;
}

void BM_RoiYolo_100Boxes(benchmark::State& state) {
  Element yolo("kstrans_yolo", "video/x-raw,format=RGB,width=416,height=416", yolo_objects(100));
  roi_share(state, yolo, {416, 416}, 100);
}

// A 640 x 640 map; argument 0: 21 score planes, 1: one plane of classes.
void BM_RoiSegment_640x640(benchmark::State& state) {
  const bool plane = state.range(0) == 1;
  const size_t cells = 640u * 640u;
  Element segment(plane ? "kstrans_segment only_max_prob=true" : "kstrans_segment class_num=21",
                  "video/x-raw,format=RGB,width=640,height=640",
                  plane ? class_plane(cells, 21) : scores(21u * cells));
  roi_share(state, segment, {640, 640}, 1);
  std::vector<int32_t> ids(cells, 7);
  const double copy = ksbench::memcpy_seconds(ids.data(), ids.size() * sizeof(int32_t));
  state.counters["per_copy"] = state.counters["roi_us"] * 1e-6 / copy;
}

}  // namespace

BENCHMARK(BM_RoiSsd_100Boxes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiYolo_100Boxes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiSegment_640x640)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
