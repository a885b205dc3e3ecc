// Writes the example tensor files for kstensorinject into a folder:
// little-endian 32-bit floats, one tensor per frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "example_tensors.h"

// Returns 2 for wrong usage and 1 at the first file that fails, leaving the files already written
// in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  for (const ksexamples::TensorSet& set : ksexamples::all_tensor_sets()) {
    const std::string path = std::string(argv[1]) + "/" + set.file;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    bool ok = true;
    for (float f : set.floats) {
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      // Shifting the bits fixes the byte order whatever the host's own: 1.0f, 0x3F800000, becomes
      // 00 00 80 3F.
      const unsigned char le[4] = {
          static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
          static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
      ok = ok && std::fwrite(le, 1, sizeof le, out) == sizeof le;
    }
    // fclose comes first in the expression so that it runs even after a failed write, and its
    // result also catches errors when buffered data is flushed.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
