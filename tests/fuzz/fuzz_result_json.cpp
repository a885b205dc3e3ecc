// Labels reach ksmetadump's JSON as any bytes a label file held: whatever
// they are, the label comes out as valid UTF-8 that a strict parser reads
// back, valid text stays as it was, and every other byte is one U+FFFD.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "result_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string label(reinterpret_cast<const char*>(data), size);
  const std::string clean = ksplatform::valid_utf8(label);
  // Strict serialisation throws on anything that is not valid UTF-8.
  std::string text;
  try {
    text = nlohmann::json(clean).dump();
  } catch (const nlohmann::json::exception&) {
    abort();
  }
  if (nlohmann::json::parse(text).get<std::string>() != clean) abort();
  if (ksplatform::valid_utf8(clean) != clean) abort();  // nothing left to replace
  // Each byte either stays or becomes the 3 bytes of U+FFFD.
  if (clean.size() < size || clean.size() > 3 * size) abort();
  if (clean == label) return 0;
  if (clean.find("\xEF\xBF\xBD") == std::string::npos) abort();
  return 0;
}
