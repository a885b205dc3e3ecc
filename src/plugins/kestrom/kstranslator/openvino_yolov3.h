// YOLOv3 decoder for OpenVINO outputs, registered under (Yolov3, OpenVINO).
//
// The tensor is read as the caller describes it and cannot be checked here:
// the caller must pass at least the floats that `dims` describes (for each
// output, N x C x H x W).
#pragma once

#include <string>
#include <vector>

#include "inference_result.h"
#include "kstrans_export.h"

namespace kestrom {
namespace ai {

// Translator (see trans_map.h). `dims`: four values N, C, H, W per output,
// in tensor order, at most three outputs (the built-in anchor table has
// three rows); N of the first output is the number of images. `info`: "iw"
// and "ih", the network input size in pixels (int_value). Raw outputs, no
// activation; a box for every class whose score x objectness is not below
// 0.8; each image's boxes sorted lowest prob first, and a box drops every
// later box overlapping it by a ratio not below 0.4.
//
// False, with the result set to detection boxes and no lists, when "iw" or
// "ih" is missing or not positive, `dims` is empty, N is negative, there are
// more than three outputs, an output has a negative extent or fewer than 15
// channels. One to three dims values decode nothing: N empty lists.
// Throws std::runtime_error when an output is not square.
KSTRANS_API bool OpenVINO_Yolov3(const void* blob, const std::vector<int>& dims,
                                 const std::vector<std::string>& labels, const TranslateInfo& info,
                                 Result& result);

// Decodes one block of output `output_index` (0 to 2; any other index
// decodes nothing, as do dims with fewer than four usable values) and appends
// its boxes. Throws std::runtime_error when H differs from W.
KSTRANS_API void ParseYOLOV3Output(const float* data, unsigned long iw, unsigned long ih,
                                   std::vector<int> dims, const int& output_index,
                                   const std::vector<std::string>& labels,
                                   std::vector<DetectionBoxResult>& boxes, const double& threshold);

// Overlap ratio of two boxes; a NaN bound is ignored. NaN when neither box
// has area.
KSTRANS_API double IntersectionOverUnion(const DetectionBoxResult& a, const DetectionBoxResult& b);

}  // namespace ai
}  // namespace kestrom
