/*
 * Loads a tensor file whole, checks its size and wraps the bytes in one read-only GstMemory, from
 * which tensor buffers are cut as shares without copying. Loading must succeed before
 * tensor_buffer is used, and clearing drops just the TensorFile's own reference.
 */
#include "tensor_file.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstring>

namespace ksplatform {

bool load_tensor_file(const char* path, uint64_t tensor_size, TensorFile* out, std::string* error) {
  if (path == nullptr || *path == '\0') {
    *error = "No tensor file set (property \"location\")";
    return false;
  }
  // Only regular files: a FIFO or a device would block or never end.
  GStatBuf st;
  if (g_stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = std::string("Tensor file \"") + path + "\" is not a readable regular file";
    return false;
  }
  gchar* contents = nullptr;
  gsize bytes = 0;
  GError* gerror = nullptr;
  if (!g_file_get_contents(path, &contents, &bytes, &gerror)) {
    *error = std::string("Could not read tensor file \"") + path + "\": " + gerror->message;
    g_error_free(gerror);
    return false;
  }
  const std::string where = std::string("Tensor file \"") + path + "\" ";
  const size_t floats = bytes / sizeof(float);
  std::string refusal;
  if (bytes == 0) {
    refusal = where + "is empty";
  } else if (bytes % sizeof(float) != 0) {
    refusal = where + "holds " + std::to_string(bytes) +
              " bytes, which is not a multiple of 4 (32-bit floats)";
  } else if (tensor_size != 0 && floats % tensor_size != 0) {
    refusal = where + "holds " + std::to_string(floats) + " floats, which is not a multiple of " +
              "\"tensor-size\" (" + std::to_string(tensor_size) + ")";
  }
  if (!refusal.empty()) {
    g_free(contents);
    *error = refusal;
    return false;
  }
#if G_BYTE_ORDER == G_BIG_ENDIAN
  auto* words = reinterpret_cast<guint32*>(contents);
  for (size_t i = 0; i < floats; ++i) words[i] = GUINT32_SWAP_LE_BE(words[i]);
#endif
  // The old contents go after all checks have passed, so a refused file leaves `out` as it was.
  // `out` must be initialised, as its memory pointer is read.
  clear_tensor_file(out);
  // The memory takes ownership of `contents`; g_free runs once the last reference, shares
  // included, is gone.
  out->memory =
      gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, contents, bytes, 0, bytes, contents, g_free);
  out->tensor_floats = tensor_size == 0 ? floats : static_cast<size_t>(tensor_size);
  // For 1200 floats a size of 400 gives 3 tensors and 0 gives one of 1200; the empty-file check
  // keeps this divisor from being 0.
  out->tensor_count = floats / out->tensor_floats;
  return true;
}

void clear_tensor_file(TensorFile* file) {
  if (file->memory != nullptr) gst_memory_unref(file->memory);
  *file = TensorFile();
}

GstBuffer* tensor_buffer(const TensorFile& file, size_t index) {
  const gssize bytes = static_cast<gssize>(file.tensor_floats * sizeof(float));
  GstBuffer* buffer = gst_buffer_new();
  // Tensor 2 of 400 floats starts at byte 3200. The buffer takes over the new share, which keeps
  // the file's memory alive.
  gst_buffer_append_memory(
      buffer, gst_memory_share(file.memory, bytes * static_cast<gssize>(index), bytes));
  return buffer;
}

}  // namespace ksplatform
