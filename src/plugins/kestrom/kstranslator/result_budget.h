// The one limit on what a single frame's result may take, checked from the
// shape the properties and the tensor give before anything is allocated: a
// property value must not be able to take a live pipeline down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result_limit.h"

namespace kstrans {

// Heap bytes a copy of a label of `length` bytes takes besides the record
// (none while the text fits the string's inline buffer).
uint64_t label_copy_bytes(size_t length);

// The largest label_copy_bytes() of the labels that classes [0, classes)
// can carry: labels[class], or the class in decimal (always inline).
uint64_t longest_label_copy(const std::vector<std::string>& labels, uint64_t classes);

// Bytes of `records` records of `bytes_each` bytes in `total` (UINT64_MAX
// when that does not fit 64 bits); true when they fit kResultBudgetBytes.
bool result_fits(uint64_t records, uint64_t bytes_each, uint64_t* total = nullptr);

// A class map of `cells` cells whose classes lie in [0, classes): each cell
// a record plus the copy of its label. True when it fits the budget.
bool segment_map_fits(uint64_t cells, const std::vector<std::string>& labels, uint64_t classes,
                      uint64_t* total = nullptr);

}  // namespace kstrans
