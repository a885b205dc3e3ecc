// The texts of "blob_size", "mask" and "anchor" are whatever a launch line or
// an application sets: any bytes must parse without fault or exception, and
// what the parsers keep must parse back to itself when written out again in
// the grammar's own form.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "kstrans_yolo.h"

using ksfuzz::expect;

namespace {

// The input as a C string in a block of its own, so that a read past the
// terminating zero is a report.
std::unique_ptr<char[]> c_string(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  return text;
}

bool has_any(const char* text, const char* characters) {
  return std::strpbrk(text, characters) != nullptr;
}

std::string write_blob_sizes(const kstrans::BlobSizes& sizes) {
  std::string out;
  for (const auto& size : sizes) {
    out += std::to_string(size.first) + "x" + std::to_string(size.second) + ",";
  }
  return out;
}

std::string write_masks(const kstrans::Masks& masks) {
  std::string out;
  for (const auto& mask : masks) {
    out += "(";
    for (size_t i = 0; i < mask.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(mask[i]);
    out += "),";
  }
  return out;
}

// Anchors come from digits, so they are whole numbers and print exactly.
std::string write_anchors(const kstrans::Anchors& anchors) {
  std::string out;
  char number[64];
  for (const auto& anchor : anchors) {
    std::snprintf(number, sizeof number, "(%.0f,", static_cast<double>(anchor.first));
    out += number;
    std::snprintf(number, sizeof number, "%.0f),", static_cast<double>(anchor.second));
    out += number;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> text = c_string(data, size);

  const kstrans::BlobSizes sizes = kstrans::analyze_yolo_blob_size(text.get());
  expect(has_any(text.get(), "0123456789") || sizes.empty(), "blob sizes need digits");
  for (const auto& s : sizes) expect(s.first >= 0 && s.second >= 0, "blob sizes are unsigned");
  expect(kstrans::analyze_yolo_blob_size(write_blob_sizes(sizes).c_str()) == sizes,
         "blob sizes written out parse back");

  const kstrans::Masks masks = kstrans::analyze_yolo_mask(text.get());
  expect(has_any(text.get(), "(") || masks.empty(), "masks need a group");
  for (const auto& m : masks) {
    expect(!m.empty(), "a mask group holds an index");
    for (int32_t index : m) expect(index >= 0, "mask indices are unsigned");
  }
  expect(kstrans::analyze_yolo_mask(write_masks(masks).c_str()) == masks,
         "masks written out parse back");

  const kstrans::Anchors anchors = kstrans::analyze_yolo_anchor(text.get());
  expect(has_any(text.get(), "(") || anchors.empty(), "anchors need a group");
  for (const auto& a : anchors) {
    expect(std::isfinite(a.first) && std::isfinite(a.second) && a.first >= 0 && a.second >= 0,
           "anchors are finite and unsigned");
  }
  expect(kstrans::analyze_yolo_anchor(write_anchors(anchors).c_str()) == anchors,
         "anchors written out parse back");
  return 0;
}
