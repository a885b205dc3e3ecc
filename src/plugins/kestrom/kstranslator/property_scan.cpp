#include "property_scan.h"

namespace kstrans {

bool read_int32(const char* text, size_t& pos, int32_t& value) {
  int64_t v = 0;
  bool fits = true;
  for (; is_digit(text[pos]); ++pos) {
    if (!fits) continue;
    v = v * 10 + (text[pos] - '0');
    if (v > INT32_MAX) fits = false;
  }
  value = static_cast<int32_t>(fits ? v : 0);
  return fits;
}

bool scan_blob_sizes(const char* text, SizePairs& sizes) {
  return scan(text, sizes, [](const char* t, size_t pos, size_t& end, SizePairs& list) {
    if (!is_digit(t[pos])) return Token::None;
    end = pos;
    int32_t width = 0;
    bool fits = read_int32(t, end, width);
    int32_t height = width;
    if (t[end] == 'x' && is_digit(t[end + 1])) {
      ++end;
      fits = read_int32(t, end, height) && fits;
    }
    if (!fits) return Token::TooLarge;
    list.emplace_back(width, height);
    return Token::Taken;
  });
}

}  // namespace kstrans
