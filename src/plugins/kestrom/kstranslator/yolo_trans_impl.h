// The kstrans_yolo element's decoder: YOLOv3 output blobs to detection boxes,
// with a suppression that merges the boxes it removes into the box it keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inference_result.h"

namespace kstrans {

using BlobSizes = std::vector<std::pair<int32_t, int32_t>>;  // (width, height) per blob
using Masks = std::vector<std::vector<int32_t>>;             // anchor indices per blob
using Anchors = std::vector<std::pair<float, float>>;        // (width, height), input pixels

// The candidates one frame may carry into suppression: far beyond what a
// network's real scores give (a few thousand even at a low threshold), it
// bounds the frame's work when the threshold lies far below the scores
// (every slot and class passing).
constexpr size_t kMaxFrameCandidates = 1000000;

// What the element's streaming thread copies under the lock per buffer list.
struct YoloConfig {
  int32_t batch_num = 1;
  int32_t class_num = 80;
  int32_t input_width = 416;
  int32_t input_height = 416;
  float threshold = 0.8f;
  bool use_sigmoid = false;
  std::shared_ptr<const std::vector<std::string>> labels;
  BlobSizes blob_sizes;
  Masks masks;
  Anchors anchors;
};

// Floats the tensor must hold for `config`: batch x sum over the blobs of
// channels x height x width, channels = (class_num + 5) x length of the first
// mask. Saturates at UINT64_MAX.
uint64_t yolo_tensor_floats(const YoloConfig& config);

// Decodes the tensor at `data` (every blob of every image, NCHW blocks back
// to back) into one list of boxes per image. Trusts `config`: masks and blob
// sizes fit (the element's per-frame check), and the tensor holds
// yolo_tensor_floats(config) floats. False when the input size is not
// positive or a blob's channel count does not fit an int. Throws
// std::runtime_error for a blob that is not square.
//
// A frame carries at most kMaxFrameCandidates candidates into suppression:
// above it the highest probs are kept, and `over_bound`, when given, receives
// the frame's candidate count (0 for a frame within the bound). An image
// whose suppression would take more work than a frame may spend has only its
// highest-prob candidates suppressed, those whose walks fit; `over_work`,
// when given, receives the fewest such candidates kept of any image, with
// `over_work_of` the image's candidate count (both 0 when every image's
// candidates were suppressed).
bool yolo_translate_imeplement(const void* data, const YoloConfig& config,
                               kestrom::ai::Result& result, const bool& use_sigmoid,
                               size_t* over_bound = nullptr, size_t* over_work = nullptr,
                               size_t* over_work_of = nullptr);

// Decodes one block (one blob of one image, dims = N, C, H, W) and appends
// its boxes in cell, slot, class order. `slots` anchors per cell, those of
// masks[blob_index]. Throws std::runtime_error when H differs from W, and
// std::out_of_range for a mask index past `anchors`.
void ParseYOLOV3Output(const float* data, unsigned long input_width, unsigned long input_height,
                       const std::vector<int>& dims, const int& blob_index, const int& slots,
                       const Masks& masks, const Anchors& anchors,
                       const std::vector<std::string>& labels,
                       std::vector<kestrom::ai::DetectionBoxResult>& boxes, const double& threshold,
                       const bool& use_sigmoid);

// Overlap ratio of two boxes (NaN when neither has area).
double IntersectionOverUnion(const kestrom::ai::DetectionBoxResult& a,
                             const kestrom::ai::DetectionBoxResult& b);

}  // namespace kstrans
