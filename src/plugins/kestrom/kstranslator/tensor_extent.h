// Float counts of tensor shapes, computed without wrapping: a count that does
// not fit is reported as such, since no tensor can be that large.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace kstrans {

// a * b and a + b; false when the result does not fit in 64 bits.
inline bool checked_mul(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}
inline bool checked_add(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}

// Product of the extents; false when one is negative or the product does not
// fit in T.
template <typename T>
bool extent_product(std::initializer_list<int64_t> extents, T* out) {
  uint64_t product = 1;
  for (int64_t e : extents) {
    if (e < 0 || !checked_mul(product, static_cast<uint64_t>(e), &product)) return false;
  }
  if (product > std::numeric_limits<T>::max()) return false;
  *out = static_cast<T>(product);
  return true;
}

}  // namespace kstrans
