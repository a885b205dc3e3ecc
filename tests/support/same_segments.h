// Equality of two segmentation maps, cell by cell: the class and the label.
#pragma once

#include <cstddef>

#include "inference_result.h"

namespace kstest {

inline bool same_segments(const kestrom::ai::Segments& x, const kestrom::ai::Segments& y) {
  if (x.size() != y.size()) return false;
  for (size_t n = 0; n < x.size(); ++n) {
    if (x[n].size() != y[n].size()) return false;
    for (size_t r = 0; r < x[n].size(); ++r) {
      const auto& p = x[n][r];
      const auto& q = y[n][r];
      if (p.size() != q.size()) return false;
      for (size_t c = 0; c < p.size(); ++c) {
        if (p[c].class_id != q[c].class_id || p[c].label != q[c].label) return false;
      }
    }
  }
  return true;
}

}  // namespace kstest
