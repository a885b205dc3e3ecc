// Helpers for tests that run elements through real GStreamer.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace kstest {

// A buffer holding `floats` as the network's output tensor.
GstBuffer* tensor_buffer(const std::vector<float>& floats);

// A small stand-in video frame of `bytes` bytes.
GstBuffer* frame_buffer(size_t bytes = 16);

// A buffer of `bytes` bytes whose memory refuses every mapping.
GstBuffer* unmappable_buffer(size_t bytes);

// A list of the given buffers; takes ownership of them.
GstBufferList* buffer_list(std::initializer_list<GstBuffer*> buffers);

// Pushes [frame, tensor] into the harness's element and returns the flow.
GstFlowReturn push_frame_and_tensor(GstHarness* h, const std::vector<float>& tensor,
                                    GstBuffer** frame_out = nullptr);

// Records GStreamer log lines of one category (or all when empty) while alive.
class LogCapture {
 public:
  explicit LogCapture(std::string category = "", GstDebugLevel level = GST_LEVEL_DEBUG);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    std::string category;
    GstDebugLevel level;
    std::string text;
  };
  std::vector<Line> lines() const;
  // True when a line at `level` reads exactly `text`.
  bool has(GstDebugLevel level, const std::string& text) const;
  // Number of lines at `level` or more severe.
  size_t count_at_least(GstDebugLevel level) const;

 private:
  static void log_function(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
                           const gchar* function, gint line, GObject* object,
                           GstDebugMessage* message, gpointer user_data);
  std::string category_;
  GstDebugLevel level_;
  GstDebugLevel old_threshold_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A file under the test's temporary folder, written with `contents`; removed
// with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents, const std::string& suffix = ".txt");
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kstest
