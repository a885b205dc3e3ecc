// The walk both engine translators (OpenVINO, TensorRT) share: input size and
// dims checks, block decoding per output and image, and the dropping
// suppression of each image's list.
#pragma once

#include <string>
#include <vector>

#include "inference_result.h"
#include "yolo_candidate.h"

namespace kestrom {
namespace ai {
namespace yolo {

// One engine's block decoder: decodes the block of output `output_index`
// (dims4 = its N, C, H, W, already checked) into `out`.
using EngineBlockDecoder = void (*)(const float* data, unsigned long iw, unsigned long ih,
                                    const int* dims4, int output_index, double threshold,
                                    std::vector<Candidate>& out);

// An engine's exported block decoder: decodes one block into full records
// when `dims` holds four usable values, else appends nothing.
void append_block(EngineBlockDecoder decode, const float* data, unsigned long iw, unsigned long ih,
                  const std::vector<int>& dims, int output_index,
                  const std::vector<std::string>& labels, std::vector<DetectionBoxResult>& boxes,
                  double threshold);

// True when `dims` holds four usable values: C/3 of at least 5 entries per
// slot, and no negative extent.
bool engine_dims_usable(const int* dims4);

// The walk both engine translators share: checks the input size and dims,
// decodes every block, sorts each image's list lowest prob first and drops
// the overlaps at `nms_threshold`.
bool translate_engine(const void* blob, const std::vector<int>& dims,
                      const std::vector<std::string>& labels, const TranslateInfo& info,
                      Result& result, EngineBlockDecoder decode, double nms_threshold);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
