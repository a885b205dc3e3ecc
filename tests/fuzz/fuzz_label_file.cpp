// Label files are whatever a user points "label" at: any bytes must load
// without fault, and the labels must give back the file's lines exactly,
// unless a line is too long for a label or there are more lines than classes:
// then the file is refused and the list is left as it was.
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

  std::string text(reinterpret_cast<const char*>(data), size);
  size_t lines = 0, longest = 0;
  for (size_t start = 0; start < text.size(); ++lines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > longest) longest = end - start;
    start = end + 1;
  }
  const bool label_file = lines <= kstrans::kMaxLabelLines && longest <= kstrans::kMaxLabelBytes;

  kstrans::LabelList labels = {"kept"};
  std::string why;
  if (kstrans::read_label_file(path, &labels, &why) != label_file) abort();
  if (!label_file) {
    if (labels.size() != 1 || labels[0] != "kept" || why.empty()) abort();
    return 0;
  }

  std::string joined;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += labels[i];
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (joined != text) abort();
  return 0;
}
