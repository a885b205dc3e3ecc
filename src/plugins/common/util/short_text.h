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

// One text prepared for comparison with many texts of its length, without
// a branch on the length: cells of classes whose labels differ in length
// come in any order, and a branch per length class would mispredict. The
// loads cover the text and its terminating NUL, which a std::string always
// has readable at data()[size()]: two 8-byte words from 7 characters on, two
// 4-byte words from 3 on, two bytes always; the word loads of a shorter text
// read a block of zeros instead.
class TextPattern {
 public:
  TextPattern() : TextPattern(std::string()) {}
  explicit TextPattern(const std::string& text) : size_(text.size()) {
    const size_t n = text.size() < kShort ? text.size() : 0;
    mask8_ = n >= 7 ? ~uintptr_t{0} : 0;
    mask4_ = n >= 3 ? ~uintptr_t{0} : 0;
    at8_ = static_cast<uint8_t>(n >= 7 ? n - 7 : 0);
    at4_ = static_cast<uint8_t>(n >= 3 ? n - 3 : 0);
    at1_ = static_cast<uint8_t>(n >= 1 ? 1 : 0);
    const char* p = text.size() < kShort ? text.c_str() : "";
    const char* p8 = pick(mask8_, p);
    const char* p4 = pick(mask4_, p);
    a8_ = load_word<uint64_t>(p8);
    b8_ = load_word<uint64_t>(p8 + at8_);
    a4_ = load_word<uint32_t>(p4);
    b4_ = load_word<uint32_t>(p4 + at4_);
    c0_ = static_cast<unsigned char>(p[0]);
    c1_ = static_cast<unsigned char>(p[at1_]);
  }

  size_t size() const { return size_; }

  // Texts of 16 characters or more are compared in full by the caller.
  bool is_long() const { return size_ >= kShort; }

  // Zero when the `size()` characters at `p` (with the NUL after them) are
  // the pattern's; for a short pattern only.
  uint64_t difference(const char* p) const {
    const char* p8 = pick(mask8_, p);
    const char* p4 = pick(mask4_, p);
    const uint64_t words = (load_word<uint64_t>(p8) ^ a8_) | (load_word<uint64_t>(p8 + at8_) ^ b8_);
    const uint32_t halves =
        (load_word<uint32_t>(p4) ^ a4_) | (load_word<uint32_t>(p4 + at4_) ^ b4_);
    const unsigned bytes =
        (static_cast<unsigned char>(p[0]) ^ c0_) | (static_cast<unsigned char>(p[at1_]) ^ c1_);
    return words | halves | bytes;
  }

 private:
  static constexpr size_t kShort = 16;

  static const char* zeros() {
    static const char block[16] = {};
    return block;
  }

  // `p` where `mask` is all ones, else the zeros: a select in bits, which
  // the compiler does not turn back into a branch.
  static const char* pick(uintptr_t mask, const char* p) {
    const uintptr_t chosen =
        (reinterpret_cast<uintptr_t>(p) & mask) | (reinterpret_cast<uintptr_t>(zeros()) & ~mask);
    return reinterpret_cast<const char*>(chosen);
  }

  size_t size_ = 0;
  uint64_t a8_ = 0, b8_ = 0;
  uint32_t a4_ = 0, b4_ = 0;
  unsigned char c0_ = 0, c1_ = 0;
  uint8_t at8_ = 0, at4_ = 0, at1_ = 0;
  uintptr_t mask8_ = 0, mask4_ = 0;
};

}  // namespace ai
}  // namespace kestrom
