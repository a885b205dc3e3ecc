// The built-in decoders, each of the Translator signature (see trans_map.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inference_result.h"
#include "kstrans_export.h"
#include "openvino_yolov3.h"
#include "tensorrt_yolov3.h"
#include "trans_map.h"

namespace kestrom {
namespace ai {

// --- Classification and SSD detection ---------------------------------------

// Best class of each image. `blob`: dims[0] images × C float scores, C being
// "cls_num" (int) from `info` when present, else dims[1]. One record per
// image: the first class whose score beats the best so far (starting from
// 0.0) by more than 1e-8, its label (or its index in decimal) and its score
// as held. False, with `result` untouched, when `dims` or `blob` cannot
// describe the tensor; false with an empty list when the images' records do
// not fit in memory.
KSTRANS_API bool ClassifierTopology(const void* blob, const std::vector<int>& dims,
                                    const std::vector<std::string>& labels,
                                    const TranslateInfo& info, Result& result);

// Thresholded SSD detections. `blob`: dims[0] images, each "maxCount" (or
// dims[2]) records of 7 floats [image, class, confidence, x1, y1, x2, y2];
// image n starts at float n × maxCount × "objSize" (or dims[3]). A record is
// kept when its confidence beats "threshold" (float, default 0.5) by at least
// 1e-8, and is filed under the image its own first float names. False, with
// `result` untouched, unless `dims` has exactly four entries; false with an
// empty list when the images' lists do not fit in memory.
KSTRANS_API bool SSDTopology(const void* blob, const std::vector<int>& dims,
                             const std::vector<std::string>& labels, const TranslateInfo& info,
                             Result& result);
// Segmentation decoders. Both fill `result` with a Segmentation map (image,
// row, column) whose cells carry the class and its label: labels[class], or
// the class in decimal when the list has no entry for it. `info` is not read.

// dims (N, H, W): one plane of class indices per image, each value truncated
// to an unsigned 32-bit class (NaN and negatives give 0, values past the
// range the largest). dims (N, C, H, W): C score planes per image, the class
// of a cell the first plane holding its largest score, where a score must
// exceed 0.0 to win at all. Other dims counts give a map without images.
// The blob must hold N·C·H·W floats (C = 1 for three entries); a shape that
// no memory could hold (N·C·H·W past the address space) gives false.
KSTRANS_API bool Segment(const void* blob, const std::vector<int>& dims,
                         const std::vector<std::string>& labels, const TranslateInfo& info,
                         Result& result);

// dims (N, 3, IH, IW, C, BH, BW): C score planes of BH × BW per image; the
// class of a grid cell is the first plane holding its largest score. The map
// has IH × IW cells per image, each reading the grid cell under it
// (nearest neighbour, truncating), with the class reduced to its low 8 bits.
// The blob must hold N·C·BH·BW floats. False when dims has fewer than seven
// entries, names an empty grid for a non-empty map, or a map whose cells
// (with their label copies) exceed the per-frame result budget.
// Classes [0, n) an FCN map's cells can take for `class_count` score planes:
// identifiers keep 8 bits, and without planes every cell is 255.
constexpr int64_t fcn_map_classes(int64_t class_count) {
  return class_count >= 1 && class_count < 256 ? class_count : 256;
}

KSTRANS_API bool SegmentFCN(const void* blob, const std::vector<int>& dims,
                            const std::vector<std::string>& labels, const TranslateInfo& info,
                            Result& result);

}  // namespace ai
}  // namespace kestrom
