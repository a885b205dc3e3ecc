#include "kstrans_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <new>

#include "gstksmeta.h"
#include "result_budget.h"
#include "roi_metas.h"
#include "segment_decoders.h"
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
// instead of starting an empty one. False, with `why` set, at the first line
// past kMaxLabelLines or longer than kMaxLabelBytes.
bool split_lines(const std::string& text, LabelList* out, std::string* why) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (out->size() == kMaxLabelLines) {
      *why = "it has more than " + std::to_string(kMaxLabelLines) + " lines";
      return false;
    }
    if (end - start > kMaxLabelBytes) {
      *why = "line " + std::to_string(out->size() + 1) + " is longer than " +
             std::to_string(kMaxLabelBytes) + " bytes";
      return false;
    }
    out->emplace_back(text, start, end - start);
    start = end + 1;
  }
  return true;
}

void report(GstDebugCategory* category, GstElement* element, const Messages& messages,
            const char* text) {
  if (messages.print) {
    gst_print("%s", text);
  } else {
    GST_CAT_ERROR_OBJECT(category, element, "%s", text);
  }
}

// The printed texts of the pose element begin with a literal "/n"; the bus
// gets the message alone.
std::string bus_text(const char* text) {
  return std::strncmp(text, "/n", 2) == 0 ? std::string(text + 2) : std::string(text);
}

constexpr size_t kProblemKinds = static_cast<size_t>(Problem::Overlap) + 1;

// An element's bus warnings: the kinds told since the last property or stream
// change, and those not posted yet. Every access holds `lock_`, a GLib lock
// like the element's own, so a race detector sees construction and
// destruction handed over to the streaming thread by it as well.
class Warnings {
 public:
  Warnings() {
    g_rec_mutex_init(&lock_);
    RecLocker hold(&lock_);
  }
  ~Warnings() {
    { RecLocker hold(&lock_); }
    g_rec_mutex_clear(&lock_);
  }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

  void warn(Problem problem, const std::string& text) {
    RecLocker hold(&lock_);
    ++attempts_;
    const size_t kind = static_cast<size_t>(problem);
    if (told_[kind]) return;
    told_.set(kind);
    // One waiting warning per kind, however often it comes back unposted.
    for (auto& waiting : pending_) {
      if (waiting.first == problem) {
        waiting.second = text;
        return;
      }
    }
    pending_.emplace_back(problem, text);
  }

  void reset() {
    RecLocker hold(&lock_);
    told_.reset();
  }

  // How many problems were found so far, told or not.
  unsigned attempts() {
    RecLocker hold(&lock_);
    return attempts_;
  }

  // Posts what waits, outside every lock of the element: a bus handler may
  // read its properties. Without a bus (not in a pipeline yet) it waits on.
  void flush(GstElement* element);

 private:
  GRecMutex lock_;
  std::bitset<kProblemKinds> told_;
  std::vector<std::pair<Problem, std::string>> pending_;
  unsigned attempts_ = 0;
};

GQuark warnings_quark() {
  static const GQuark quark = g_quark_from_static_string("kstrans-warnings");
  return quark;
}

Warnings* warnings_of(GstElement* element) {
  if (element == nullptr) return nullptr;
  return static_cast<Warnings*>(g_object_get_qdata(G_OBJECT(element), warnings_quark()));
}

void error_of(Problem problem, GQuark* domain, gint* code, const char** detail) {
  const char* frames =
      "Frames go on without a result; told once until a property or the stream "
      "changes.";
  switch (problem) {
    case Problem::LabelFile:
      *domain = GST_RESOURCE_ERROR;
      *code = GST_RESOURCE_ERROR_OPEN_READ;
      *detail = "The labels read before stay in use.";
      return;
    case Problem::BlobSize:
    case Problem::Mask:
    case Problem::Anchor:
      *domain = GST_LIBRARY_ERROR;
      *code = GST_LIBRARY_ERROR_SETTINGS;
      *detail = "The property's list stays empty until a text that parses is set.";
      return;
    case Problem::Layout:
      *domain = GST_LIBRARY_ERROR;
      *code = GST_LIBRARY_ERROR_SETTINGS;
      break;
    case Problem::Tensor:
    case Problem::Translate:
    case Problem::Budget:
      *domain = GST_STREAM_ERROR;
      *code = GST_STREAM_ERROR_DECODE;
      break;
    case Problem::Registry:
    case Problem::Attach:
      *domain = GST_STREAM_ERROR;
      *code = GST_STREAM_ERROR_FAILED;
      break;
    case Problem::Flood:
    case Problem::Overlap:
      *domain = GST_STREAM_ERROR;
      *code = GST_STREAM_ERROR_DECODE;
      *detail = "Frames go on with the boxes of their highest candidates.";
      return;
  }
  *detail = frames;
}

void Warnings::flush(GstElement* element) {
  std::vector<std::pair<Problem, std::string>> posting;
  {
    RecLocker hold(&lock_);
    if (pending_.empty()) return;
  }
  GstBus* bus = gst_element_get_bus(element);
  if (bus == nullptr) return;
  gst_object_unref(bus);
  {
    RecLocker hold(&lock_);
    posting.swap(pending_);
  }
  for (const auto& [problem, text] : posting) {
    GQuark domain = 0;
    gint code = 0;
    const char* detail = nullptr;
    error_of(problem, &domain, &code, &detail);
    GError* error = g_error_new_literal(domain, code, text.c_str());
    gst_element_post_message(element, gst_message_new_warning(GST_OBJECT(element), error, detail));
    g_error_free(error);
  }
}

void delete_warnings(gpointer warnings) { delete static_cast<Warnings*>(warnings); }

// A property write: every problem may be told again.
void on_notify(GObject* object, GParamSpec*, gpointer) {
  if (Warnings* warnings = warnings_of(GST_ELEMENT(object))) {
    warnings->reset();
    warnings->flush(GST_ELEMENT(object));
  }
}

// A new stream or new caps: every problem may be told again.
GstPadProbeReturn on_sink_event(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
  if (type == GST_EVENT_STREAM_START || type == GST_EVENT_CAPS) {
    if (Warnings* warnings = warnings_of(GST_ELEMENT(GST_PAD_PARENT(pad)))) warnings->reset();
  }
  return GST_PAD_PROBE_OK;
}

// The same result as GStreamer's region-of-interest metas, for readers
// without our headers; the specified attach above stays as it is.
void attach_standard_metas(GstDebugCategory* category, GstElement* element, GstBuffer* frame,
                           GstPad* sinkpad, const kestrom::ai::Result& result,
                           const kestrom::ai::SegmentClassIds& ids) {
  if (!result.has_payload()) return;
  if (!attach_roi_metas(frame, frame_size_of(frame, sinkpad), result, &ids)) {
    GST_CAT_WARNING_OBJECT(category, element,
                           "%" G_GSIZE_FORMAT
                           " regions of interest in one frame, more than %" G_GSIZE_FORMAT
                           ": the frame gets no region-of-interest metas",
                           roi_count(result), kMaxRoisPerResult);
  }
}

}  // namespace

void warn_once(GstElement* element, Problem problem, const std::string& text) {
  if (Warnings* warnings = warnings_of(element)) warnings->warn(problem, text);
}

const LabelList& label_list(const Labels& labels) { return labels ? *labels : empty_labels; }

bool read_label_file(const char* path, LabelList* out, std::string* why) {
  std::string reason;
  if (why == nullptr) why = &reason;
  why->clear();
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
  const std::string too_large =
      "it is larger than " + std::to_string(kMaxLabelFileBytes) + " bytes";
  if (st.st_size > kMaxLabelFileBytes) {
    *why = too_large;
    return false;
  }
  try {
    std::string text;
    text.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
    char chunk[65536];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxLabelFileBytes)) {  // still growing
          *why = too_large;
          return false;
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // end of file, or a read error: keep what was read
      }
    }
    LabelList lines;
    if (!split_lines(text, &lines, why)) return false;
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
  std::string why;
  if (!read_label_file(path, loaded.get(), &why)) {
    // Also for NULL: no file to read, so the labels in use stay.
    const char* shown = path != nullptr ? path : "(null)";
    GST_CAT_ERROR_OBJECT(category, element, "Can not find labels file %s", shown);
    std::string told = std::string("Can not find labels file ") + shown;
    if (!why.empty()) {
      // A file that opened but holds no labels: say why it was refused.
      GST_CAT_ERROR_OBJECT(category, element, "Label file %s is no label file: %s", shown,
                           why.c_str());
      told += ": " + why;
    }
    warn_once(element, Problem::LabelFile, told);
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

  g_object_set_qdata_full(G_OBJECT(element), warnings_quark(), new Warnings(), delete_warnings);
  g_signal_connect(element, "notify", G_CALLBACK(on_notify), nullptr);
  gst_pad_add_probe(*sinkpad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_sink_event, nullptr, nullptr);
}

GstFlowReturn refuse_plain_buffer(GstElement* element, GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  g_printerr(
      "Kstranslator plugin only support BufferList, should be connected with inference plugin ");
  GST_ELEMENT_ERROR(element, STREAM, WRONG_TYPE,
                    ("Kstranslator plugin only support BufferList, should be connected with "
                     "inference plugin"),
                    ("%s takes the buffer lists of an inference element, not plain buffers",
                     GST_ELEMENT_NAME(element)));
  return GST_FLOW_ERROR;
}

GstFlowReturn chain_list(GstElement* element, GstDebugCategory* category, GstPad* sinkpad,
                         GstPad* srcpad, GstBufferList* list, const Messages& messages,
                         const TranslateStep& translate) {
  return chain_map_list(
      element, category, sinkpad, srcpad, list, messages,
      [&translate](const Tensor& tensor, kestrom::ai::Result& result,
                   kestrom::ai::SegmentClassIds&) { return translate(tensor, result); });
}

GstFlowReturn chain_map_list(GstElement* element, GstDebugCategory* category, GstPad* sinkpad,
                             GstPad* srcpad, GstBufferList* list, const Messages& messages,
                             const MapTranslateStep& translate) {
  Warnings* warnings = warnings_of(element);
  guint length = gst_buffer_list_length(list);
  if (length < 2) {
    GST_CAT_WARNING_OBJECT(category, element, "Translator buffer list only one buffer");
    warnings->flush(element);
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
    warn_once(element, Problem::Tensor, "Can not map the tensor buffer for reading");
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
        warn_once(element, Problem::Tensor, "Out of memory aligning the tensor");
        usable = false;
      }
    }
    if (usable) {
      kestrom::ai::Result result;
      kestrom::ai::SegmentClassIds ids;
      Step step = Step::Failed;
      // A failure whose cause the step told already is not told twice.
      const unsigned found_before = warnings->attempts();
      try {
        step = translate(tensor, result, ids);
      } catch (const std::exception& e) {
        // Nothing a decoder throws may leave the streaming thread.
        GST_CAT_ERROR_OBJECT(category, element, "%s", e.what());
        warn_once(element, Problem::Translate, e.what());
        step = Step::Failed;
      }
      if (step == Step::Attach) {
        // A map's ids, when the decoder made them, spare reading its cells.
        const int32_t attached =
            ids.images.empty()
                ? attach_inference_result(frame, sinkpad, result, std::map<int, int>())
                : attach_inference_result(frame, sinkpad, result, std::map<int, int>(), ids);
        if (attached == 0) {
          report(category, element, messages, messages.attach_failed);
          warn_once(element, Problem::Attach, bus_text(messages.attach_failed));
        }
        attach_standard_metas(category, element, frame, sinkpad, result, ids);
      } else if (step == Step::Failed) {
        report(category, element, messages, messages.translate_failed);
        if (warnings->attempts() == found_before) {
          warn_once(element, Problem::Translate, bus_text(messages.translate_failed));
        }
      }
      // The library keeps its own copy: the map's storage serves the next frame.
      keep_map_storage(result);
    }
    gst_buffer_unmap(tensor_buffer, &map);
  }

  warnings->flush(element);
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
  gchar* text =
      g_strdup_printf("Tensor holds %" G_GSIZE_FORMAT " floats, the shape needs %" G_GUINT64_FORMAT,
                      tensor.float_count, static_cast<guint64>(needed));
  GST_CAT_ERROR_OBJECT(category, element, "%s", text);
  warn_once(element, Problem::Tensor, text);
  g_free(text);
  return false;
}

std::string shape_text(std::initializer_list<int64_t> shape) {
  std::string text = "(";
  for (int64_t extent : shape) {
    if (text.size() > 1) text += ", ";
    text += std::to_string(extent);
  }
  return text + ")";
}

bool result_within_budget(GstDebugCategory* category, GstElement* element, const std::string& shape,
                          uint64_t records, uint64_t bytes_each) {
  uint64_t total = 0;
  if (result_fits(records, bytes_each, &total)) return true;
  gchar* text = g_strdup_printf(
      "Result of shape %s needs %s%" G_GUINT64_FORMAT " bytes of records (%" G_GUINT64_FORMAT
      " of %" G_GUINT64_FORMAT " bytes), over the per-frame limit of %" G_GUINT64_FORMAT " bytes",
      shape.c_str(), total == UINT64_MAX ? "more than " : "", static_cast<guint64>(total),
      static_cast<guint64>(records), static_cast<guint64>(bytes_each),
      static_cast<guint64>(kResultBudgetBytes));
  GST_CAT_ERROR_OBJECT(category, element, "%s", text);
  warn_once(element, Problem::Budget, text);
  g_free(text);
  return false;
}

namespace {

// The registered decoder, or none, told once as `not_found`.
kestrom::ai::Translator registered(GstDebugCategory* category, GstElement* element,
                                   kestrom::ai::Topology topology, kestrom::ai::Engine engine,
                                   const char* not_found) {
  kestrom::ai::Translator translator = kestrom::ai::get_translator(topology, engine);
  if (!translator) {
    GST_CAT_ERROR_OBJECT(category, element, "%s", not_found);
    warn_once(element, Problem::Registry, not_found);
  }
  return translator;
}

}  // namespace

Step run_registered(GstDebugCategory* category, GstElement* element, kestrom::ai::Topology topology,
                    kestrom::ai::Engine engine, const char* not_found, const Tensor& tensor,
                    const std::vector<int>& dims, const LabelList& labels,
                    const kestrom::ai::TranslateInfo& info, kestrom::ai::Result& result,
                    const std::function<void()>& ready) {
  const kestrom::ai::Translator translator =
      registered(category, element, topology, engine, not_found);
  if (!translator) return Step::Skipped;
  if (ready) ready();
  return translator(tensor.floats, dims, labels, info, result) ? Step::Attach : Step::Failed;
}

Step run_registered_map(GstDebugCategory* category, GstElement* element,
                        kestrom::ai::Topology topology, const char* not_found, const Tensor& tensor,
                        const std::vector<int>& dims, const LabelList& labels,
                        kestrom::ai::Result& result, kestrom::ai::SegmentClassIds& ids,
                        const std::function<void()>& ready) {
  const kestrom::ai::TranslateInfo info;
  const kestrom::ai::Translator translator =
      registered(category, element, topology, kestrom::ai::Engine::Generic, not_found);
  if (!translator) return Step::Skipped;
  if (ready) ready();
  const kestrom::ai::MapDecoder with_ids = kestrom::ai::map_decoder_of(translator);
  const bool decoded = with_ids != nullptr
                           ? with_ids(tensor.floats, dims, labels, info, result, ids)
                           : translator(tensor.floats, dims, labels, info, result);
  return decoded ? Step::Attach : Step::Failed;
}

}  // namespace kstrans
