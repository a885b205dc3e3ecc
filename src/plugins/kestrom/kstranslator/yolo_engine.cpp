#include "yolo_engine.h"

#include <cstdint>
#include <new>

#include "suppression/yolo_nms.h"
#include "tensor_extent.h"
#include "yolo_candidate.h"

namespace kestrom {
namespace ai {
namespace yolo {

// The batch extent dims4[0] is not looked at here. The division truncates: 14 channels give 4 and
// fail, 15 to 17 give 5 and pass.
bool engine_dims_usable(const int* dims4) {
  return dims4[1] >= 0 && dims4[2] >= 0 && dims4[3] >= 0 && dims4[1] / 3 >= 5;
}

void append_block(EngineBlockDecoder decode, const float* data, unsigned long iw, unsigned long ih,
                  const std::vector<int>& dims, int output_index,
                  const std::vector<std::string>& labels, std::vector<DetectionBoxResult>& boxes,
                  double threshold) {
  if (dims.size() < 4 || !engine_dims_usable(dims.data())) return;
  std::vector<Candidate> decoded;
  decode(data, iw, ih, dims.data(), output_index, threshold, decoded);
  append_results(decoded, labels, boxes);
}

bool translate_engine(const void* blob, const std::vector<int>& dims,
                      const std::vector<std::string>& labels, const TranslateInfo& info,
                      Result& result, EngineBlockDecoder decode, double nms_threshold) {
  DetectionBoxes& lists = result.make_boxes();
  const int32_t iw = info_int(info, "iw", 0);
  const int32_t ih = info_int(info, "ih", 0);
  if (iw <= 0 || ih <= 0) return false;
  if (dims.empty() || dims[0] < 0) return false;
  // The anchor tables have three rows: a fourth output has no anchors.
  const size_t outputs = dims.size() / 4;
  if (outputs > 3) return false;
  const size_t images = static_cast<size_t>(dims[0]);
  uint64_t total = 0;
  for (size_t k = 0; k < outputs; ++k) {
    const int* d = &dims[4 * k];
    uint64_t block = 0;
    // The first output's batch size stands for every output, here and in the walk below.
    if (!engine_dims_usable(d) || !kstrans::extent_product({dims[0], d[1], d[2], d[3]}, &block) ||
        !kstrans::checked_add(total, block, &total)) {
      return false;
    }
  }
  // Keeps the byte offset of every float in the blob within the range of pointer arithmetic.
  if (total > PTRDIFF_MAX / sizeof(float)) return false;
  if (blob == nullptr && total > 0) return false;

  const double detection_threshold = 0.8;
  try {
    std::vector<std::vector<Candidate>> per_image(images);
    const float* read = static_cast<const float*>(blob);
    for (size_t k = 0; k < outputs; ++k) {
      const int* d = &dims[4 * k];
      const size_t block =
          static_cast<size_t>(d[1]) * static_cast<size_t>(d[2]) * static_cast<size_t>(d[3]);
      for (size_t b = 0; b < images; ++b) {
        decode(read, static_cast<unsigned long>(iw), static_cast<unsigned long>(ih), d,
               static_cast<int>(k), detection_threshold, per_image[b]);
        // The blob holds output after output, and image after image within each. With dims 2, 18,
        // 13, 13 a block is 3042 floats, so the next output starts at 6084.
        read += block;
      }
    }
    lists.resize(images);
    std::vector<Candidate> kept;
    for (size_t b = 0; b < images; ++b) {
      // Sorting must wait until all outputs are decoded, so that boxes from different outputs can
      // suppress each other.
      sort_lowest_first(per_image[b]);
      kept.clear();
      suppress_dropping(per_image[b], nms_threshold, kept);
      append_results(kept, labels, lists[b]);
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure may come after some lists are filled; clearing them leaves no partial
    // result. Other exceptions pass to the caller.
    lists.clear();
    return false;
  }
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
