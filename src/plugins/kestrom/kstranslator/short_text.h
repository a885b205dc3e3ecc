// Equality of the short texts that label map cells, inline: a library call
// per cell would cost more than the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrom {
namespace ai {

template <typename Word>
inline Word load_word(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Byte-wise equality of `n` bytes at `p` and `q`: up to 16 bytes in two
// overlapping word compares.
inline bool same_bytes(const char* p, const char* q, size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return ((load_word<uint64_t>(p) ^ load_word<uint64_t>(q)) |
            (load_word<uint64_t>(p + n - 8) ^ load_word<uint64_t>(q + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((load_word<uint32_t>(p) ^ load_word<uint32_t>(q)) |
            (load_word<uint32_t>(p + n - 4) ^ load_word<uint32_t>(q + n - 4))) == 0;
  }
  // One to three bytes: the first, the middle and the last cover them.
  if (n == 0) return true;
  return ((p[0] ^ q[0]) | (p[n / 2] ^ q[n / 2]) | (p[n - 1] ^ q[n - 1])) == 0;
}

inline bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

}  // namespace ai
}  // namespace kestrom
