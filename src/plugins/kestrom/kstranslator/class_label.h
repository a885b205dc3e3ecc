// What a result calls a class: its line of the label file, or, for a class
// the file does not name, its number in decimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrom {
namespace ai {

inline std::string class_label(const std::vector<std::string>& labels, int64_t class_id) {
  if (class_id >= 0 && static_cast<uint64_t>(class_id) < labels.size()) {
    return labels[static_cast<size_t>(class_id)];
  }
  return std::to_string(class_id);
}

}  // namespace ai
}  // namespace kestrom
