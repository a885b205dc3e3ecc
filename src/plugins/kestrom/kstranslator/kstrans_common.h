// What the six translator elements share; each element file adds its
// properties and one translation step.
#pragma once

#include <gst/gst.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inference_result.h"
#include "segment_class_ids.h"
#include "trans_map.h"

namespace kstrans {

// Holds an element's recursive property lock for one scope.
class RecLocker {
 public:
  explicit RecLocker(GRecMutex* lock) : lock_(lock) { g_rec_mutex_lock(lock_); }
  ~RecLocker() { g_rec_mutex_unlock(lock_); }
  RecLocker(const RecLocker&) = delete;
  RecLocker& operator=(const RecLocker&) = delete;

 private:
  GRecMutex* lock_;
};

// The streaming thread's copy of an element's configuration.
template <typename Config>
Config copy_under_lock(GRecMutex* lock, const Config& live) {
  RecLocker hold(lock);
  return live;
}

// At finalize: destroys the configuration under the lock the streaming thread
// last read it under (a race detector sees no other hand-over), then clears it.
template <typename Config>
void destroy_config(GRecMutex* lock, Config* config) {
  {
    RecLocker hold(lock);
    config->~Config();
  }
  g_rec_mutex_clear(lock);
}

using LabelList = std::vector<std::string>;
// Replaced as a whole when a label file loads, so a per-list copy of the
// configuration shares it instead of copying every text.
using Labels = std::shared_ptr<const LabelList>;

// The list behind `labels`, empty when none was loaded.
const LabelList& label_list(const Labels& labels);

// Largest label file read: 64 MiB, far beyond a line per class.
constexpr off_t kMaxLabelFileBytes = off_t{64} << 20;

// Longest label: a line beyond it is no label, and every result record
// copies its label (a map copies it into every cell).
constexpr size_t kMaxLabelBytes = 4096;
// Most labels a file holds: one per class of the largest class count.
constexpr size_t kMaxLabelLines = 65536;

// One label per line, nothing trimmed, no empty label after a final LF. False,
// `out` untouched, unless `path` is a regular file of at most kMaxLabelFileBytes
// with at most kMaxLabelLines lines of at most kMaxLabelBytes each; `why`, when
// given, then says why a file that opened is no label file (else stays empty).
bool read_label_file(const char* path, LabelList* out, std::string* why = nullptr);

// Blob sizes as the ready-to-translate lines show them: "52x52,26x26".
std::string blob_sizes_text(const std::vector<std::pair<int32_t, int32_t>>& sizes);

// True when `category` logs debug lines, so that a line that takes work to
// build is built only then.
bool logs_debug(GstDebugCategory* category);

// Installs "label" with the given id.
void install_label_property(GObjectClass* gobject_class, guint prop_id);

// Flags of every property but "label". Names with '_' are not canonical: GLib
// copies them ("batch_num" is found as "batch-num" too), so only nick and blurb are static.
constexpr GParamFlags kPropertyFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);

// "batch_num", images per tensor, the same in every element.
constexpr gint kDefaultBatchNum = 1;
void install_batch_num_property(GObjectClass* gobject_class, guint prop_id);

// Setting "label", under the lock: stores `path` either way; replaces `labels`
// only when the file reads, else logs the error.
void set_label_file(GstDebugCategory* category, GstElement* element, gchar** label_file,
                    Labels* labels, const gchar* path);

// Metadata ("AI/Translator") and the "src" then "sink" templates.
void class_init(GstElementClass* element_class, const char* long_name, const char* description);

// Creates and adds both pads, proxying caps, with the element's chain
// functions on the sink pad; sets up the element's bus warnings.
void init_pads(GstElement* element, GstPad** sinkpad, GstPad** srcpad, GstPadChainFunction chain,
               GstPadChainListFunction chain_list);

// The plain-buffer chain function's body: translators take buffer lists only.
// Also posts an element error, since the flow error alone names upstream.
GstFlowReturn refuse_plain_buffer(GstElement* element, GstBuffer* buffer);

// What a user is told on the bus besides the log line, one warning per kind.
enum class Problem {
  LabelFile,  // label file not read
  BlobSize,   // "blob_size" text refused
  Mask,       // "mask" text refused
  Anchor,     // "anchor" text refused
  Layout,     // properties that do not fit together
  Tensor,     // tensor too short or unreadable
  Registry,   // no decoder registered
  Translate,  // decoding failed
  Attach,     // result not attached
  Budget,     // result larger than the per-frame budget
  Flood,      // more candidates than a frame may carry into suppression
  Overlap,    // candidates overlapping more than suppression's work bound allows
};

// Posts `text` as an element warning, once per kind of problem until a
// property or the stream changes, so a problem of every frame is told once.
// Any thread, also under the element's lock: the post itself comes after the
// property write or before the list's frame is pushed. Null `element`: no-op.
void warn_once(GstElement* element, Problem problem, const std::string& text);

// The network's output tensor of one list, mapped for reading and 4-byte
// aligned.
struct Tensor {
  const float* floats = nullptr;
  size_t float_count = 0;
};

// How a translation step ended.
enum class Step {
  Attach,   // `result` is valid: attach it
  Failed,   // the protocol reports the element's translation failure
  Skipped,  // already reported by the step; nothing to attach
};

struct Messages {
  const char* translate_failed;
  const char* attach_failed;
  // Print the two failures to standard output with gst_print instead of
  // logging them at error level.
  bool print = false;
};

using TranslateStep = std::function<Step(const Tensor& tensor, kestrom::ai::Result& result)>;

// The buffer-list protocol: the frame (buffer 0) goes downstream once, with the
// result when `translate` yields one. Takes `list`; returns the push's flow.
GstFlowReturn chain_list(GstElement* element, GstDebugCategory* category, GstPad* sinkpad,
                         GstPad* srcpad, GstBufferList* list, const Messages& messages,
                         const TranslateStep& translate);

// A step that may also make its map's class ids (segment_class_ids.h),
// which go to the attach and the region-of-interest metas with the result.
using MapTranslateStep = std::function<Step(const Tensor& tensor, kestrom::ai::Result& result,
                                            kestrom::ai::SegmentClassIds& ids)>;

// The same protocol for such a step.
GstFlowReturn chain_map_list(GstElement* element, GstDebugCategory* category, GstPad* sinkpad,
                             GstPad* srcpad, GstBufferList* list, const Messages& messages,
                             const MapTranslateStep& translate);

// True when the tensor holds at least the product of `shape` floats; else
// logs both sizes at error level. Non-positive extents need nothing.
bool tensor_holds(GstDebugCategory* category, GstElement* element, const Tensor& tensor,
                  std::initializer_list<int64_t> shape);

// "(1, 3, 512, 1024)": a shape as the refusals name it.
std::string shape_text(std::initializer_list<int64_t> shape);

// True when `records` records of `bytes_each` bytes fit the per-frame result
// budget (result_budget.h); else logs, at error level, the result's `shape`
// and both sizes, and warns once: the frame goes on without a result.
bool result_within_budget(GstDebugCategory* category, GstElement* element, const std::string& shape,
                          uint64_t records, uint64_t bytes_each);

// Looks the decoder up and runs it: Skipped (with `not_found` logged) when
// none is registered. `ready`, when given, runs between the lookup and the
// call (the elements' ready-to-translate lines).
Step run_registered(GstDebugCategory* category, GstElement* element, kestrom::ai::Topology topology,
                    kestrom::ai::Engine engine, const char* not_found, const Tensor& tensor,
                    const std::vector<int>& dims, const LabelList& labels,
                    const kestrom::ai::TranslateInfo& info, kestrom::ai::Result& result,
                    const std::function<void()>& ready = {});

// As run_registered, for the map decoders: when the registered decoder is
// the built-in Segment or SegmentFCN, its variant that also fills `ids` runs
// instead; any other decoder runs as registered, `ids` left empty.
Step run_registered_map(GstDebugCategory* category, GstElement* element,
                        kestrom::ai::Topology topology, const char* not_found, const Tensor& tensor,
                        const std::vector<int>& dims, const LabelList& labels,
                        kestrom::ai::Result& result, kestrom::ai::SegmentClassIds& ids,
                        const std::function<void()>& ready);

}  // namespace kstrans
