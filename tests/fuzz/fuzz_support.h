// What the fuzz targets share: an input read front to back (so that seeds
// can be written by hand), the values a shape or a tensor may hold, float
// blocks of an exact length (a read one float past the end is an
// AddressSanitizer report) and result comparison.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inference_result.h"
#include "same_segments.h"

namespace ksfuzz {

// Ends a run with a crash report naming the broken expectation.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) fail(what);
}

// Reads an input from the front; past its end everything reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - pos_; }

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  bool flag() { return (byte() & 1) != 0; }

  // 0 ... max.
  int count(int max) { return byte() % (max + 1); }

  template <typename T>
  T raw() {
    T value{};
    const size_t n = std::min(sizeof value, left());
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }

  // A tensor extent or parameter: mostly small, sometimes an edge of int32.
  int32_t extent() {
    const uint8_t tag = byte();
    if (tag < 192) return tag % 9;
    if (tag < 224) return raw<int16_t>();
    static const int32_t edges[] = {-1,    -2,    INT32_MIN, INT32_MAX, 65535,
                                    65536, 46341, 1 << 30,   255,       256};
    return edges[tag % (sizeof edges / sizeof edges[0])];
  }

  // A float as a network or a caller may give it: any bit pattern, or one of
  // the values decoders treat specially.
  float value() {
    const uint8_t tag = byte();
    if (tag < 96) return raw<float>();
    static const float specials[] = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     0.5f,
                                     0.8f,
                                     0.80001f,
                                     0.99f,
                                     2.0f,
                                     10.0f,
                                     -10.0f,
                                     100.0f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::min(),
                                     std::numeric_limits<float>::denorm_min(),
                                     1e-8f,
                                     4294967296.0f,
                                     2147483648.0f,
                                     255.0f,
                                     300.0f,
                                     0.2f,
                                     0.1f};
    return specials[tag % (sizeof specials / sizeof specials[0])];
  }

  // Up to `max` bytes, ending early at a zero byte (which is consumed).
  std::string text(size_t max) {
    std::string out;
    while (out.size() < max && pos_ < size_) {
      const char c = static_cast<char>(data_[pos_++]);
      if (c == '\0') break;
      out.push_back(c);
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A heap block of exactly `count` floats.
class ExactFloats {
 public:
  explicit ExactFloats(size_t count) : floats_(new float[count]), count_(count) {}
  float* data() { return floats_.get(); }
  const float* data() const { return floats_.get(); }
  size_t size() const { return count_; }

 private:
  std::unique_ptr<float[]> floats_;
  size_t count_;
};

// The values the rest of the input gives, repeated over `out` so that every
// part of a large tensor sees them; zeros when the input is spent. Tiled by
// doubling copies: a loop per float would cost more than the decoding.
inline void fill_tensor(Input& in, float* out, size_t count) {
  std::vector<float> values;
  while (in.left() > 0 && values.size() < 4096) values.push_back(in.value());
  if (values.empty() || count == 0) {
    if (count > 0) std::memset(out, 0, count * sizeof(float));
    return;
  }
  size_t filled = std::min(values.size(), count);
  std::memcpy(out, values.data(), filled * sizeof(float));
  while (filled < count) {
    const size_t n = std::min(filled, count - filled);
    std::memcpy(out + filled, out, n * sizeof(float));
    filled += n;
  }
}

// Labels as a user's label file may hold them: texts, empty ones included.
inline std::vector<std::string> labels(Input& in) {
  std::vector<std::string> out(static_cast<size_t>(in.count(6)));
  for (std::string& label : out) label = in.text(12);
  return out;
}

// a * b * ..., saturating at `cap` + 1 so that a caller can refuse what is too
// large; negative extents count as 0.
inline uint64_t product(std::initializer_list<int64_t> extents, uint64_t cap) {
  unsigned __int128 p = 1;
  for (int64_t e : extents) {
    if (e <= 0) return 0;
    p *= static_cast<unsigned __int128>(e);
    if (p > cap) return cap + 1;
  }
  return static_cast<uint64_t>(p);
}

inline bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_box(const kestrom::ai::DetectionBoxResult& a,
                     const kestrom::ai::DetectionBoxResult& b) {
  return a.obj_id == b.obj_id && a.obj_label == b.obj_label && a.class_id == b.class_id &&
         a.class_label == b.class_label && same_float(a.x1, b.x1) && same_float(a.y1, b.y1) &&
         same_float(a.x2, b.x2) && same_float(a.y2, b.y2) && same_float(a.prob, b.prob) &&
         a.meta == b.meta;
}

// Field by field, floats by their bits (so that NaN equals NaN).
inline bool same_result(const kestrom::ai::Result& a, const kestrom::ai::Result& b) {
  if (a.type != b.type || a.payload.index() != b.payload.index()) return false;
  if (const auto* x = a.classifications()) {
    const auto* y = b.classifications();
    if (x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      const auto& p = (*x)[i];
      const auto& q = (*y)[i];
      if (p.index != q.index || p.name != q.name || p.label != q.label ||
          !same_float(p.prob, q.prob)) {
        return false;
      }
    }
  }
  if (const auto* x = a.boxes()) {
    const auto* y = b.boxes();
    if (x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      if ((*x)[i].size() != (*y)[i].size()) return false;
      for (size_t j = 0; j < (*x)[i].size(); ++j) {
        if (!same_box((*x)[i][j], (*y)[i][j])) return false;
      }
    }
  }
  if (const auto* x = a.segments()) {
    if (!kstest::same_segments(*x, *b.segments())) return false;
  }
  return true;
}

// A label as the decoders give it: the class's line, else its number.
inline bool is_label_of(const std::string& label, const std::vector<std::string>& labels,
                        uint64_t class_index) {
  if (class_index < labels.size()) return label == labels[class_index];
  return label == std::to_string(class_index);
}

}  // namespace ksfuzz
