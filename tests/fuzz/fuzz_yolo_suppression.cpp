// The YOLOv3 suppressions against the walk as the rule states it: candidate
// sets made from the input (twins, slivers, boxes without area, NaN and
// infinite corners, huge coordinates, frame-covering boxes, ties and NaN
// probs), suppressed as shipped, through the overlap index on one thread and
// through the walks side by side; every kept box must equal the plain
// walk's bit for bit, and so must the merging walk's counter.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_support.h"
#include "suppression/yolo_nms.h"
#include "worker_pool.h"
#include "yolo_candidate.h"
#include "yolo_plain_walk.h"

namespace yolo = kestrom::ai::yolo;
using ksfuzz::expect;
using kstest::plain_walk;
using yolo::Candidate;

namespace {

// Enough boxes for the shipped walk to reach its index.
constexpr size_t kMaxBoxes = 700;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A coordinate: mostly on a grid of 1/64 inside the frame (edges shared by
// many boxes), sometimes any value.
float coordinate(ksfuzz::Input& in) {
  const uint8_t tag = in.byte();
  if (tag < 200) return static_cast<float>(tag % 65) / 64.0f;
  static const float odd[] = {kNaN,   kInf,   -kInf, 1e30f,      -1e30f, 3e38f,
                              -3e38f, 1e-20f, -0.0f, 1.0000001f, -1e-6f, 0.99999f};
  if (tag < 240) return odd[tag % (sizeof odd / sizeof odd[0])];
  return in.raw<float>();
}

float prob(ksfuzz::Input& in) {
  const uint8_t tag = in.byte();
  if (tag < 192) return static_cast<float>(tag) / 191.0f;
  static const float odd[] = {0.0f, -0.0f, 0.5f, 0.5f, kNaN, 1.0f, -1.0f, kInf};
  return odd[tag % (sizeof odd / sizeof odd[0])];
}

std::vector<Candidate> make_candidates(ksfuzz::Input& in) {
  std::vector<Candidate> out;
  while (in.left() > 0 && out.size() < kMaxBoxes) {
    const uint8_t kind = in.byte();
    Candidate c{};
    switch (kind % 8) {
      case 0:
      case 1:
      case 2: {
        // A box in the frame: corner and size on the grid.
        const float x = static_cast<float>(in.byte() % 64) / 64.0f;
        const float y = static_cast<float>(in.byte() % 64) / 64.0f;
        c.x1 = x;
        c.y1 = y;
        c.x2 = std::fmin(1.0f, x + static_cast<float>(1 + in.byte() % 32) / 64.0f);
        c.y2 = std::fmin(1.0f, y + static_cast<float>(1 + in.byte() % 32) / 64.0f);
        break;
      }
      case 3:
        // A twin of an earlier box, bit for bit.
        if (!out.empty()) {
          c = out[in.byte() % out.size()];
        } else {
          c = {0.25f, 0.25f, 0.75f, 0.75f, 0, 0, 0};
        }
        break;
      case 4:
        // A sliver or a box without area.
        c.x1 = coordinate(in);
        c.y1 = coordinate(in);
        c.x2 = c.x1 + (in.flag() ? 0.0f : 1e-7f);
        c.y2 = c.y1 + static_cast<float>(in.byte()) / 255.0f;
        break;
      case 5:
        // The whole frame, or a little more or less.
        c = {0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 0};
        if (in.flag()) c.x1 = -1e-3f;
        if (in.flag()) c.y2 = 0.999f;
        break;
      default:
        // Any corners: NaN, infinities, huge, inverted.
        c.x1 = coordinate(in);
        c.y1 = coordinate(in);
        c.x2 = coordinate(in);
        c.y2 = coordinate(in);
        break;
    }
    c.prob = prob(in);
    c.obj_id = static_cast<int32_t>(out.size());
    c.class_id = kind % 3;
    out.push_back(c);
  }
  return out;
}

bool same_lists(const std::vector<Candidate>& a, const std::vector<Candidate>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Candidate& p = a[i];
    const Candidate& q = b[i];
    if (!ksfuzz::same_float(p.x1, q.x1) || !ksfuzz::same_float(p.y1, q.y1) ||
        !ksfuzz::same_float(p.x2, q.x2) || !ksfuzz::same_float(p.y2, q.y2) ||
        !ksfuzz::same_float(p.prob, q.prob) || p.obj_id != q.obj_id || p.class_id != q.class_id) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksfuzz::Input in(data, size);
  static const double thresholds[] = {0.45, 0.4,   0.0,  1.0,
                                      0.05, 0.999, -0.5, std::numeric_limits<double>::quiet_NaN()};
  const double threshold = thresholds[in.byte() % (sizeof thresholds / sizeof thresholds[0])];
  const bool merge = in.flag();
  const int grid_split = in.count(4) - 1;
  const uint32_t first_id = in.raw<uint16_t>();
  std::vector<Candidate> boxes = make_candidates(in);
  if (merge) {
    yolo::sort_highest_first(boxes);
  } else {
    yolo::sort_lowest_first(boxes);
  }
  int32_t plain_counter = static_cast<int32_t>(first_id);
  const std::vector<Candidate> expected = plain_walk(boxes, threshold, merge, plain_counter);

  const yolo::Indexing paths[] = {
      yolo::Indexing(),                // as shipped
      {0, grid_split, SIZE_MAX},       // the index on one thread
      {0, grid_split, 0, UINT64_MAX},  // the walks side by side (unbounded merging)
  };
  const char* const names[] = {"shipped suppression differs from the plain walk",
                               "indexed walk differs from the plain walk",
                               "walks side by side differ from the plain walk"};
  for (size_t p = 0; p < sizeof paths / sizeof paths[0]; ++p) {
    kstrans::set_worker_limit(p == 2 ? 2 : 0);
    std::vector<Candidate> work = boxes, kept;
    int32_t counter = static_cast<int32_t>(first_id);
    if (merge) {
      yolo::suppress_merging(work, threshold, counter, kept, paths[p]);
    } else {
      yolo::suppress_dropping(work, threshold, kept, paths[p]);
    }
    kstrans::set_worker_limit(0);
    expect(same_lists(kept, expected), names[p]);
    expect(counter == plain_counter, "the merging walk's counter differs from the plain walk's");
  }
  return 0;
}
