// Label files are whatever a user points "label" at: any bytes must load
// without fault, and the labels must give back the file's lines exactly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kstrans_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One in-memory regular file, rewritten for every input.
  static int fd = memfd_create("labels", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  kstrans::LabelList labels;
  if (!kstrans::read_label_file(path, &labels)) abort();

  std::string joined;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += labels[i];
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (joined != text) abort();
  return 0;
}
