// The tensor file of kstensorinject: little-endian 32-bit floats, cut into
// tensors of equal size.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace ksplatform {

struct TensorFile {
  // The whole file as host-order floats, read-only; tensors share it.
  GstMemory* memory = nullptr;
  size_t tensor_floats = 0;
  size_t tensor_count = 0;
};

// Reads `path` and cuts it into tensors of `tensor_size` floats (0: the whole
// file is one tensor). False, with `error` set and `out` untouched, when the
// path is unset, not a readable regular file, empty, not a whole number of
// floats or not a whole number of tensors.
bool load_tensor_file(const char* path, uint64_t tensor_size, TensorFile* out, std::string* error);

// Releases the file's memory; the buffers already pushed keep their share.
void clear_tensor_file(TensorFile* file);

// A new buffer holding tensor `index` (below `tensor_count`).
GstBuffer* tensor_buffer(const TensorFile& file, size_t index);

}  // namespace ksplatform
