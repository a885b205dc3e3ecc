#include "kstrans_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "gstksmeta.h"
#include "segment_storage.h"
#include "tensor_extent.h"

namespace kstrans {

namespace {

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

const LabelList empty_labels;

// Splits file contents into labels at each LF; a final LF ends the last label
// instead of starting an empty one.
void split_lines(const std::string& text, LabelList* out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out->emplace_back(text, start);
      break;
    }
    out->emplace_back(text, start, end - start);
    start = end + 1;
  }
}

void report(GstDebugCategory* category, GstElement* element, const Messages& messages,
            const char* text) {
  if (messages.print) {
    gst_print("%s", text);
  } else {
    GST_CAT_ERROR_OBJECT(category, element, "%s", text);
  }
}

}  // namespace

const LabelList& label_list(const Labels& labels) { return labels ? *labels : empty_labels; }

bool read_label_file(const char* path, LabelList* out) {
  if (path == nullptr) return false;
  // Non-blocking so that a FIFO or device cannot stall the caller; only
  // regular files are label files (a deliberate narrowing of "can be opened").
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Label files are small (a line per class); anything far larger is not
  // one, and a sparse file could otherwise be read for ever.
  if (st.st_size > kMaxLabelFileBytes) return false;
  try {
    std::string text;
    text.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
    char chunk[65536];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxLabelFileBytes)) return false;  // still growing
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // end of file, or a read error: keep what was read
      }
    }
    LabelList lines;
    split_lines(text, &lines);
    out->swap(lines);
  } catch (const std::exception&) {  // out of memory, or longer than a string holds
    return false;
  }
  return true;
}

std::string blob_sizes_text(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
  std::string text;
  for (const auto& size : sizes) {
    if (!text.empty()) text += ',';
    text += std::to_string(size.first) + "x" + std::to_string(size.second);
  }
  return text;
}

bool logs_debug(GstDebugCategory* category) {
  return gst_debug_category_get_threshold(category) >= GST_LEVEL_DEBUG;
}

void install_label_property(GObjectClass* gobject_class, guint prop_id) {
  g_object_class_install_property(
      gobject_class, prop_id,
      g_param_spec_string("label", "Label", "Label of deeep learning model", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void install_batch_num_property(GObjectClass* gobject_class, guint prop_id) {
  g_object_class_install_property(
      gobject_class, prop_id,
      g_param_spec_int("batch_num", "Batch number", "Deep learning model batch number", 1, 256,
                       kDefaultBatchNum, kPropertyFlags));
}

void set_label_file(GstDebugCategory* category, GstElement* element, gchar** label_file,
                    Labels* labels, const gchar* path) {
  g_free(*label_file);
  *label_file = g_strdup(path);
  auto loaded = std::make_shared<LabelList>();
  if (!read_label_file(path, loaded.get())) {
    // Also for NULL: no file to read, so the labels in use stay.
    GST_CAT_ERROR_OBJECT(category, element, "Can not find labels file %s",
                         path != nullptr ? path : "(null)");
    return;
  }
  *labels = std::move(loaded);
}

void class_init(GstElementClass* element_class, const char* long_name, const char* description) {
  gst_element_class_set_static_metadata(element_class, long_name, "AI/Translator", description,
                                        "Kestrom Vision Team <vision@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

void init_pads(GstElement* element, GstPad** sinkpad, GstPad** srcpad, GstPadChainFunction chain,
               GstPadChainListFunction chain_list) {
  *sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  GST_PAD_SET_PROXY_CAPS(*sinkpad);
  gst_pad_set_chain_function(*sinkpad, chain);
  gst_pad_set_chain_list_function(*sinkpad, chain_list);
  gst_element_add_pad(element, *sinkpad);

  *srcpad = gst_pad_new_from_static_template(&src_template, "src");
  GST_PAD_SET_PROXY_CAPS(*srcpad);
  gst_element_add_pad(element, *srcpad);
}

GstFlowReturn refuse_plain_buffer(GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  g_printerr(
      "Kstranslator plugin only support BufferList, should be connected with inference plugin ");
  return GST_FLOW_ERROR;
}

GstFlowReturn chain_list(GstElement* element, GstDebugCategory* category, GstPad* sinkpad,
                         GstPad* srcpad, GstBufferList* list, const Messages& messages,
                         const TranslateStep& translate) {
  guint length = gst_buffer_list_length(list);
  if (length < 2) {
    GST_CAT_WARNING_OBJECT(category, element, "Translator buffer list only one buffer");
    if (length == 0) {
      gst_buffer_list_unref(list);
      return GST_FLOW_ERROR;
    }
    GstBuffer* only = gst_buffer_ref(gst_buffer_list_get(list, 0));
    gst_buffer_list_unref(list);
    return gst_pad_push(srcpad, only);
  }

  list = gst_buffer_list_make_writable(list);
  // Copies the frame only when someone else holds it too.
  GstBuffer* frame = gst_buffer_list_get_writable(list, 0);
  GstBuffer* tensor_buffer = gst_buffer_list_get(list, 1);

  GstMapInfo map;
  if (!gst_buffer_map(tensor_buffer, &map, GST_MAP_READ)) {
    GST_CAT_ERROR_OBJECT(category, element, "Can not map the tensor buffer for reading");
  } else {
    // Decoders read floats in place; the rare unaligned tensor is copied once.
    std::vector<float> aligned;
    Tensor tensor;
    tensor.float_count = map.size / sizeof(float);
    bool usable = true;
    if (reinterpret_cast<uintptr_t>(map.data) % alignof(float) == 0) {
      tensor.floats = reinterpret_cast<const float*>(map.data);
    } else {
      try {
        aligned.resize(tensor.float_count);
        if (tensor.float_count > 0) {
          std::memcpy(aligned.data(), map.data, tensor.float_count * sizeof(float));
        }
        tensor.floats = aligned.data();
      } catch (const std::bad_alloc&) {
        GST_CAT_ERROR_OBJECT(category, element, "Out of memory aligning the tensor");
        usable = false;
      }
    }
    if (usable) {
      kestrom::ai::Result result;
      Step step = Step::Failed;
      try {
        step = translate(tensor, result);
      } catch (const std::exception& e) {
        // Nothing a decoder throws may leave the streaming thread.
        GST_CAT_ERROR_OBJECT(category, element, "%s", e.what());
        step = Step::Failed;
      }
      if (step == Step::Attach) {
        if (attach_inference_result(frame, sinkpad, result, std::map<int, int>()) == 0) {
          report(category, element, messages, messages.attach_failed);
        }
      } else if (step == Step::Failed) {
        report(category, element, messages, messages.translate_failed);
      }
      // The library keeps its own copy: the map's storage serves the next frame.
      keep_map_storage(result);
    }
    gst_buffer_unmap(tensor_buffer, &map);
  }

  gst_buffer_ref(frame);
  gst_buffer_list_remove(list, 0, 2);
  gst_buffer_list_unref(list);
  return gst_pad_push(srcpad, frame);
}

bool tensor_holds(GstDebugCategory* category, GstElement* element, const Tensor& tensor,
                  std::initializer_list<int64_t> shape) {
  for (int64_t extent : shape) {
    if (extent <= 0) return true;
  }
  uint64_t needed = 0;
  if (!extent_product(shape, &needed)) needed = UINT64_MAX;  // far beyond any tensor
  if (needed <= tensor.float_count) return true;
  GST_CAT_ERROR_OBJECT(category, element,
                       "Tensor holds %" G_GSIZE_FORMAT
                       " floats, the shape needs %" G_GUINT64_FORMAT,
                       tensor.float_count, static_cast<guint64>(needed));
  return false;
}

Step run_registered(GstDebugCategory* category, GstElement* element, kestrom::ai::Topology topology,
                    kestrom::ai::Engine engine, const char* not_found, const Tensor& tensor,
                    const std::vector<int>& dims, const LabelList& labels,
                    const kestrom::ai::TranslateInfo& info, kestrom::ai::Result& result,
                    const std::function<void()>& ready) {
  kestrom::ai::Translator translator = kestrom::ai::get_translator(topology, engine);
  if (!translator) {
    GST_CAT_ERROR_OBJECT(category, element, "%s", not_found);
    return Step::Skipped;
  }
  if (ready) ready();
  return translator(tensor.floats, dims, labels, info, result) ? Step::Attach : Step::Failed;
}

}  // namespace kstrans
