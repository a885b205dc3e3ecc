#include "detection_padding.h"

#include <algorithm>
#include <cstring>

namespace ksplatform {

bool is_detection_output(const cv::Mat& m) {
  return m.dims == 4 && m.size[0] == 1 && m.size[1] == 1 && m.size[3] == kDetectionFloats &&
         m.channels() == 1;
}

size_t detection_records(const float* in, size_t rows) {
  while (rows > 0) {
    const float* row = in + (rows - 1) * kDetectionFloats;
    if (std::any_of(row, row + kDetectionFloats, [](float v) { return v != 0.0f; })) break;
    --rows;
  }
  return rows;
}

bool pad_detections(const float* in, size_t records, size_t count, float* out) {
  if (records > count) return false;
  if (records > 0) std::memcpy(out, in, records * kDetectionFloats * sizeof(float));
  float* pad = out + records * kDetectionFloats;
  std::fill(pad, out + count * kDetectionFloats, 0.0f);
  for (size_t r = records; r < count; ++r, pad += kDetectionFloats) pad[0] = -1.0f;
  return true;
}

}  // namespace ksplatform
