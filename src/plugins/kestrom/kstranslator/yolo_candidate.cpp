#include "yolo_candidate.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

#include "class_label.h"

namespace kestrom {
namespace ai {
namespace yolo {

void throw_not_square(int height, int width) {
  throw std::runtime_error(
      "Invalid size of output  It should be in NCHW layout and H should be equal to W. "
      "Current H = " +
      std::to_string(height) + ", current W = " + std::to_string(width));
}

void append_results(const std::vector<Candidate>& candidates,
                    const std::vector<std::string>& labels,
                    std::vector<DetectionBoxResult>& boxes) {
  boxes.reserve(boxes.size() + candidates.size());
  for (const Candidate& c : candidates) {
    DetectionBoxResult r;
    r.obj_id = c.obj_id;
    r.obj_label = class_label(labels, c.class_id);
    r.x1 = c.x1;
    r.y1 = c.y1;
    r.x2 = c.x2;
    r.y2 = c.y2;
    r.prob = c.prob;
    boxes.push_back(std::move(r));
  }
}

bool keep_highest(std::vector<std::vector<Candidate>>& per_image, size_t bound) {
  size_t total = 0;
  for (const auto& list : per_image) total += list.size();
  if (total <= bound) return false;
  struct Ref {
    float key;
    uint32_t image;
    size_t pos;
  };
  std::vector<Ref> refs;
  refs.reserve(total);
  for (size_t b = 0; b < per_image.size(); ++b) {
    for (size_t p = 0; p < per_image[b].size(); ++p) {
      const float prob = per_image[b][p].prob;
      refs.push_back({std::isnan(prob) ? -std::numeric_limits<float>::infinity() : prob,
                      static_cast<uint32_t>(b), p});
    }
  }
  auto before = [](const Ref& a, const Ref& b) {
    if (a.key != b.key) return a.key > b.key;
    return a.image != b.image ? a.image < b.image : a.pos < b.pos;
  };
  std::nth_element(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(bound), refs.end(),
                   before);
  refs.resize(bound);
  std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
    return a.image != b.image ? a.image < b.image : a.pos < b.pos;
  });
  std::vector<std::vector<Candidate>> kept(per_image.size());
  for (const Ref& r : refs) kept[r.image].push_back(per_image[r.image][r.pos]);
  per_image.swap(kept);
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
