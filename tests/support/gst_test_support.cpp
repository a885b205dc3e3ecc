/*
 * Builds the buffers that tests push through a harness, records GStreamer log lines and keeps
 * temporary files for the length of a scope. A frame and its tensor travel as one buffer list,
 * whose ownership passes to the pad. The log capture is called from whichever thread logs, so its
 * lines are shared under a mutex and readers work on a copy. GStreamer must be initialised before
 * the buffer helpers are used.
 */
#include "gst_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// An allocator whose memory cannot be mapped, to reach mapping failures.
struct UnmappableAllocator {
  // The parent must stay the first member, since GObject casts between the two pointer types.
  GstAllocator parent;
};
struct UnmappableAllocatorClass {
  GstAllocatorClass parent_class;
};

// Generates unmappable_allocator_get_type(), which registers the type on first use and ties in the
// two init functions below.
G_DEFINE_TYPE(UnmappableAllocator, unmappable_allocator, GST_TYPE_ALLOCATOR)

gpointer refuse_map(GstMemory*, gsize, GstMapFlags) { return nullptr; }
void no_unmap(GstMemory*) {}
// Matches the g_new0 in unmappable_buffer(), which allocates the GstMemory by hand.
void free_memory(GstAllocator*, GstMemory* memory) { g_free(memory); }
GstMemory* no_alloc(GstAllocator*, gsize, GstAllocationParams*) { return nullptr; }

void unmappable_allocator_class_init(UnmappableAllocatorClass* klass) {
  klass->parent_class.alloc = no_alloc;
  klass->parent_class.free = free_memory;
}

// The map functions are fields of each allocator instance, unlike alloc and free, which belong to
// the class.
void unmappable_allocator_init(UnmappableAllocator* self) {
  self->parent.mem_type = "kstest-unmappable";
  self->parent.mem_map = refuse_map;
  self->parent.mem_unmap = no_unmap;
}

}  // namespace

namespace kstest {

GstBuffer* unmappable_buffer(size_t bytes) {
  static GstAllocator* allocator =
      GST_ALLOCATOR(g_object_new(unmappable_allocator_get_type(), nullptr));
  GstMemory* memory = g_new0(GstMemory, 1);
  // Offset 0 and size equal to the maximum make the buffer report its full size although no data
  // stands behind it.
  gst_memory_init(memory, static_cast<GstMemoryFlags>(0), allocator, nullptr, bytes, 0, 0, bytes);
  GstBuffer* buffer = gst_buffer_new();
  // The buffer takes over the memory, so its last unref leads to free_memory().
  gst_buffer_append_memory(buffer, memory);
  return buffer;
}

GstBuffer* tensor_buffer(const std::vector<float>& floats) {
  size_t bytes = floats.size() * sizeof(float);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  // An empty vector may have a null data(), so the copy is skipped and a buffer of size 0 is
  // returned.
  if (bytes > 0) gst_buffer_fill(buffer, 0, floats.data(), bytes);
  return buffer;
}

GstBuffer* frame_buffer(size_t bytes) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_memset(buffer, 0, 0x5a, bytes);
  return buffer;
}

// The list takes over the caller's reference to each buffer.
GstBufferList* buffer_list(std::initializer_list<GstBuffer*> buffers) {
  GstBufferList* list = gst_buffer_list_new();
  for (GstBuffer* b : buffers) gst_buffer_list_add(list, b);
  return list;
}

GstFlowReturn push_frame_and_tensor(GstHarness* h, const std::vector<float>& tensor,
                                    GstBuffer** frame_out) {
  GstBuffer* frame = frame_buffer();
  // The pointer is lent without a reference: the push gives the frame away, so it is valid only
  // while someone downstream still holds it.
  if (frame_out) *frame_out = frame;
  return gst_pad_push_list(h->srcpad, buffer_list({frame, tensor_buffer(tensor)}));
}

LogCapture::LogCapture(std::string category, GstDebugLevel level)
    : category_(std::move(category)), level_(level) {
  // Saved for the destructor, which puts it back when the capture covered every category.
  old_threshold_ = gst_debug_get_default_threshold();
  gst_debug_set_active(TRUE);
  if (category_.empty()) {
    gst_debug_set_default_threshold(level_);
  } else {
    gst_debug_set_threshold_for_name(category_.c_str(), level_);
  }
  // Keep the captured lines off the console.
  gst_debug_remove_log_function(gst_debug_log_default);
  {
    // The log function runs on any thread and reads the members under this
    // lock; releasing it here publishes them (not held across the call
    // below, which may log through the new function).
    std::lock_guard<std::mutex> guard(mutex_);
  }
  // The address of this object is registered, so it must stay in place until the destructor
  // removes the function.
  gst_debug_add_log_function(&LogCapture::log_function, this, nullptr);
}

LogCapture::~LogCapture() {
  gst_debug_remove_log_function_by_data(this);
  gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  if (category_.empty()) {
    gst_debug_set_default_threshold(old_threshold_);
  } else {
    gst_debug_unset_threshold_for_name(category_.c_str());
  }
  // Lines recorded on other threads are in before the members go.
  std::lock_guard<std::mutex> guard(mutex_);
}

void LogCapture::log_function(GstDebugCategory* category, GstDebugLevel level, const gchar*,
                              const gchar*, gint, GObject*, GstDebugMessage* message,
                              gpointer user_data) {
  auto* self = static_cast<LogCapture*>(user_data);
  std::lock_guard<std::mutex> guard(self->mutex_);
  const char* name = gst_debug_category_get_name(category);
  // Other categories can still log at their own thresholds, so the name is checked here too.
  if (!self->category_.empty() && self->category_ != name) return;
  const gchar* text = gst_debug_message_get(message);
  self->lines_.push_back({name, level, text ? text : ""});
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_;
}

// The whole text must match, not a part of it.
bool LogCapture::has(GstDebugLevel level, const std::string& text) const {
  for (const Line& l : lines()) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

size_t LogCapture::count_at_least(GstDebugLevel level) const {
  size_t n = 0;
  for (const Line& l : lines()) {
    // Lower numbers are more severe: for GST_LEVEL_WARNING (2), errors (1) and warnings count,
    // while GST_LEVEL_NONE (0) does not.
    if (l.level <= level && l.level != GST_LEVEL_NONE) ++n;
  }
  return n;
}

TempFile::TempFile(const std::string& contents, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/kstest-XXXXXX" + suffix;
  // mkstemps() writes the chosen name over the six X characters, so it needs a writable,
  // terminated copy. The suffix length tells it where they end: 4 for ".txt".
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  size_t done = 0;
  while (done < contents.size()) {
    // write() may accept only part of the data, so the loop continues from the bytes already done.
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  path_ = name.data();
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

}  // namespace kstest
