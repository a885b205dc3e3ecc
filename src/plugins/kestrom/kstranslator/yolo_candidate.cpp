#include "yolo_candidate.h"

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

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
