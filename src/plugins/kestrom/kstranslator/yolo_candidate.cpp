/*
 * Turns compact candidates into full detection records and cuts a frame's candidates down to a
 * bound. The cut ranks the candidates of all images together through small references, then
 * compacts each list in place, so one image may lose everything while another loses nothing.
 */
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
  // Past this return `bound` is below `total`, so the nth_element position and the first `bound`
  // references exist.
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
      // A NaN key would break the strict ordering nth_element requires, so it ranks as minus
      // infinity.
      refs.push_back({std::isnan(prob) ? -std::numeric_limits<float>::infinity() : prob,
                      static_cast<uint32_t>(b), p});
    }
  }
  // Image and position break ties, so no two references are equal and the kept set is fully
  // determined. With bound 2 and probs {0.9, 0.5} and {0.9}, each image keeps its 0.9.
  auto before = [](const Ref& a, const Ref& b) {
    if (a.key != b.key) return a.key > b.key;
    return a.image != b.image ? a.image < b.image : a.pos < b.pos;
  };
  std::nth_element(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(bound), refs.end(),
                   before);
  std::vector<std::vector<char>> keep(per_image.size());
  for (size_t b = 0; b < per_image.size(); ++b) keep[b].assign(per_image[b].size(), 0);
  for (size_t k = 0; k < bound; ++k) keep[refs[k].image][refs[k].pos] = 1;
  for (size_t b = 0; b < per_image.size(); ++b) {
    std::vector<Candidate>& list = per_image[b];
    size_t out = 0;
    for (size_t p = 0; p < list.size(); ++p) {
      // `out` never passes `p`, so no unread candidate is overwritten.
      if (keep[b][p]) list[out++] = list[p];
    }
    list.resize(out);
  }
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
