// Pose network output is whatever the inference engine produced: any floats,
// NaN and infinities included, must decode without fault, in bounded time,
// into well-formed records.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pose_trans_impl.h"

namespace ai = kestrom::ai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: flags; bytes 1-4: threshold; the rest, as floats, tiled over the
  // whole tensor so that every map and field sees the input.
  if (size < 5) return 0;
  const bool save_body_parts = data[0] & 1;
  float threshold;
  std::memcpy(&threshold, data + 1, sizeof threshold);
  const size_t count = (size - 5) / sizeof(float);
  static std::vector<float> tensor(ai::kPoseTensorFloats);
  if (count == 0) {
    std::fill(tensor.begin(), tensor.end(), 0.0f);
  } else {
    for (size_t i = 0; i < tensor.size(); ++i) {
      std::memcpy(&tensor[i], data + 5 + (i % count) * sizeof(float), sizeof(float));
    }
  }

  ai::Result result;
  const ai::PoseSettings settings{threshold, {{18, 18}, {42, 42}}};
  if (!ai::pose_translate_imeplement(tensor.data(), tensor.size(), settings, result,
                                     save_body_parts)) {
    abort();
  }
  const ai::DetectionBoxes* boxes = result.boxes();
  if (boxes == nullptr || boxes->size() != 1) abort();
  size_t keypoints = 0;
  for (const ai::DetectionBoxResult& r : boxes->front()) {
    const bool limb = r.obj_id >= 18;
    if (r.obj_id < 0 || r.obj_id > 34 || (limb && !save_body_parts)) abort();
    if (!std::isfinite(r.x1) || !std::isfinite(r.y1) || !std::isfinite(r.x2) ||
        !std::isfinite(r.y2) || !std::isfinite(r.prob)) {
      abort();
    }
    if (!limb && (r.x1 != r.x2 || r.y1 != r.y2)) abort();
    keypoints += limb ? 0 : 1;
  }
  // At most 20 peaks per part, each in one person.
  if (keypoints > 18 * 20) abort();
  return 0;
}
