// The scanner of the translators' layout texts (blob sizes, masks, anchors):
// tokens found left to right, anything between them skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace kstrans {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the run of digits at text[pos], leaving pos after it; false when the
// number does not fit a signed 32-bit integer.
bool read_int32(const char* text, size_t& pos, int32_t& value);

// What a grammar's matcher makes of the text at one position.
enum class Token {
  None,      // no token here: the character is skipped
  Taken,     // a token was appended; scanning goes on after it
  TooLarge,  // a token whose number does not fit: the whole text is rejected
};

// Fills `list` with the tokens of `text`; `match(text, pos, end, list)`
// appends the token at `pos` and sets `end` after it. False, with `list`
// empty, when the text is refused (a number that does not fit, or no memory
// for the list). No text is an empty list.
template <typename List, typename Match>
bool scan(const char* text, List& list, Match match) {
  list.clear();
  if (text == nullptr) return true;
  try {
    size_t pos = 0;
    while (text[pos] != '\0') {
      size_t end = pos;
      switch (match(text, pos, end, list)) {
        case Token::None:
          ++pos;
          break;
        case Token::Taken:
          pos = end;
          break;
        case Token::TooLarge:
          list.clear();
          return false;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    List().swap(list);
    return false;
  }
}

// Blob sizes: digits, or digits "x" digits, the longest at each position;
// one number stands for a square. (width, height) per blob.
using SizePairs = std::vector<std::pair<int32_t, int32_t>>;
bool scan_blob_sizes(const char* text, SizePairs& sizes);

}  // namespace kstrans
