// The JSON Lines form of the results on a buffer, as ksmetadump writes it.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace ksplatform {

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string valid_utf8(const std::string& text);

// One line, without its line feed:
// {"frame": N, "pts": ns|null, "results": [{"element", "type", payload}, ...]}
// with the results in attach order. Floats use the fewest digits that read
// back as the same 32-bit float (at most 9); non-finite ones are null.
std::string result_line(uint64_t frame, GstBuffer* buffer);

}  // namespace ksplatform
