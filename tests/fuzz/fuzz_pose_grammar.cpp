// The pose element's "blob_size" text is whatever a launch line or an
// application sets: any bytes must parse without fault or exception. Its
// grammar, "(\d+x)?\d+" matched from left to right, takes the same entries as
// the YOLO element's blob-size grammar (the longest run of digits, optionally
// "x" and digits), including the refusal of a number past int32; the two
// parsers are written differently, so each checks the other.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "kstrans_pose.h"
#include "kstrans_yolo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of its own, so that a read past the terminating zero is a report.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';

  const kestrom::ai::BlobSizes pose = analyze_pose_blob_size(text.get());
  const kstrans::BlobSizes yolo = kstrans::analyze_yolo_blob_size(text.get());
  ksfuzz::expect(pose == yolo, "the pose and YOLO blob-size grammars agree");
  return 0;
}
