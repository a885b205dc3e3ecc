// Writes the output a pose network would give for two people standing side
// by side: 60 planes of 56 x 56 raw 32-bit floats, ready for
//   gst-launch-1.0 videotestsrc num-buffers=1 ! kstensorinject location=<file> !
//     kstrans_posenet save-body-parts=true ! fakesink
#include <cstdio>

#include "pose_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  const std::vector<float> tensor = kstest::pose_tensor(kstest::two_people());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written =
      std::fwrite(tensor.data(), sizeof(float), tensor.size(), out) == tensor.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
