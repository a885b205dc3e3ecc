/*
 * Prices a result before it is built: a label's heap cost joins the record size, and that sum
 * times the record count is held against the budget.
 */
#include "result_budget.h"

#include <algorithm>

#include "inference_result.h"
#include "tensor_extent.h"

namespace kstrans {

uint64_t label_copy_bytes(size_t length) {
  // The inline capacity of this library's strings (15 bytes in libstdc++).
  static const size_t inline_capacity = std::string().capacity();
  // The extra byte is the terminating NUL: with 15 inline, length 15 costs 0 and 16 costs 17.
  return length <= inline_capacity ? 0 : uint64_t{length} + 1;
}

uint64_t longest_label_copy(const std::vector<std::string>& labels, uint64_t classes) {
  // Taking the minimum in 64 bits first keeps the narrowing lossless and the loop inside `labels`.
  const size_t named = static_cast<size_t>(std::min<uint64_t>(labels.size(), classes));
  size_t longest = 0;
  for (size_t k = 0; k < named; ++k) longest = std::max(longest, labels[k].size());
  return label_copy_bytes(longest);
}

bool result_fits(uint64_t records, uint64_t bytes_each, uint64_t* total) {
  uint64_t bytes = 0;
  // Saturating makes an overflowing product fail the comparison below instead of wrapping to a
  // small size.
  if (!checked_mul(records, bytes_each, &bytes)) bytes = UINT64_MAX;
  if (total != nullptr) *total = bytes;
  return bytes <= kResultBudgetBytes;
}

bool segment_map_fits(uint64_t cells, const std::vector<std::string>& labels, uint64_t classes,
                      uint64_t* total) {
  // Charges every cell the longest label, an upper bound whatever classes appear.
  const uint64_t cell = sizeof(kestrom::ai::SegmentResult) + longest_label_copy(labels, classes);
  return result_fits(cells, cell, total);
}

}  // namespace kstrans
