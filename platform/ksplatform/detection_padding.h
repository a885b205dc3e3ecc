// A detection output of a fixed record count: OpenCV's DetectionOutput gives
// only the detections it keeps, [1, 1, N, 7] with N changing from frame to
// frame, while the SSD translator reads a fixed count. The records after the
// network's own are of image index -1, which the translator skips.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

namespace ksplatform {

constexpr size_t kDetectionFloats = 7;  // image, label, confidence, x1, y1, x2, y2

// True when `m` is shaped [1, 1, N, 7].
bool is_detection_output(const cv::Mat& m);

// The records among the `rows` rows at `in` that hold a detection: all but
// the rows of zeros after the last one (OpenCV fills the rows it keeps for
// keep_top_k but does not use with zeros).
size_t detection_records(const float* in, size_t rows);

// Writes the `records` records at `in` and then padding records up to
// `count` records into `out`. False, writing nothing, when records > count.
bool pad_detections(const float* in, size_t records, size_t count, float* out);

}  // namespace ksplatform
