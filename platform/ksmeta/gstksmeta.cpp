#include "gstksmeta.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gstksmeta_read.h"
#include "id_buffers.h"
#include "short_text.h"
#include "worker_pool.h"

namespace {

using kestrom::ai::Result;
using kestrom::ai::Segments;

// A segmentation map as one class id per cell and one label per class. Maps
// hold hundreds of thousands of cells that repeat a handful of labels, so
// this form costs a fraction of a deep copy to make and to keep.
struct CompactSegments {
  struct Image {
    size_t rows = 0;
    size_t columns = 0;
    // rows × columns, row-major; shared with the producer's ids when it
    // handed them over.
    std::shared_ptr<const std::vector<int32_t>> class_ids;
  };
  std::vector<Image> images;
  std::vector<std::string> labels;  // index = class id
};

// Class ids up to this bound are kept in the compact form; a map with others
// is stored as it is.
constexpr uint32_t kCompactClassLimit = 1u << 16;

// What a class's cells are checked against: the label of its first cell,
// prepared for comparisons without branches.
struct ClassLabel {
  const std::string* first = nullptr;
  kestrom::ai::TextPattern pattern;
};

using Rows = std::vector<std::vector<kestrom::ai::SegmentResult>>;

// Class ids of rows [y0, y1) of `rows` (each `columns` long) into `ids`, the
// first label of each class into `classes`; false when a cell's label
// differs from its class's first or its id is past kCompactClassLimit. The
// differences of a row are gathered and looked at once per row.
bool compact_rows(const Rows& rows, size_t y0, size_t y1, size_t columns, int32_t* ids,
                  std::vector<ClassLabel>& classes) {
  // The table's start and size in locals, so that the loop keeps them in
  // registers; renewed when the table grows.
  ClassLabel* table = classes.data();
  size_t known_classes = classes.size();
  for (size_t y = y0; y < y1; ++y, ids += columns) {
    const kestrom::ai::SegmentResult* cell = rows[y].data();
    uint64_t difference = 0;
    for (size_t x = 0; x < columns; ++x) {
      const auto id = static_cast<uint32_t>(cell[x].class_id);
      if (id >= known_classes) {
        if (id >= kCompactClassLimit) return false;
        classes.resize(id + 1);
        table = classes.data();
        known_classes = classes.size();
      }
      const std::string& label = cell[x].label;
      ClassLabel& known = table[id];
      if (known.first == nullptr) {
        known.first = &label;
        known.pattern = kestrom::ai::TextPattern(label);
      } else if (label.size() != known.pattern.size()) {
        return false;
      } else if (known.pattern.is_long()) {
        if (std::memcmp(label.data(), known.first->data(), label.size()) != 0) return false;
      } else {
        difference |= known.pattern.difference(label.data());
      }
      ids[x] = static_cast<int32_t>(id);
    }
    if (difference != 0) return false;
  }
  return true;
}

// The first labels a piece of the map found, merged into those of the whole
// map; false when a class came with two labels.
bool merge_classes(const std::vector<ClassLabel>& piece, std::vector<ClassLabel>& all) {
  if (piece.size() > all.size()) all.resize(piece.size());
  for (size_t id = 0; id < piece.size(); ++id) {
    if (piece[id].first == nullptr) continue;
    if (all[id].first == nullptr) {
      all[id] = piece[id];
    } else if (!kestrom::ai::same_text(*all[id].first, *piece[id].first)) {
      return false;
    }
  }
  return true;
}

// The image's rows and columns into `image`; false when its rows differ in
// length, which only the full form holds.
bool take_shape(const Rows& rows, CompactSegments::Image* image) {
  image->rows = rows.size();
  image->columns = rows.empty() ? 0 : rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != image->columns) return false;
  }
  return true;
}

// Fills `out` when every image is rectangular and every cell of one class
// carries the same label; false when the map needs its full form. One pass
// over the cells, rows of a large image split among a few threads (each
// with its own class table, merged at the end).
bool compact_segments(const Segments& segments, CompactSegments* out) {
  std::vector<ClassLabel> classes;  // index = class id
  out->images.resize(segments.size());
  for (size_t n = 0; n < segments.size(); ++n) {
    const Rows& rows = segments[n];
    CompactSegments::Image& image = out->images[n];
    if (!take_shape(rows, &image)) return false;
    std::shared_ptr<std::vector<int32_t>> made =
        kstrans::take_id_buffer(image.rows * image.columns);
    image.class_ids = made;
    int32_t* ids = made->data();
    const size_t columns = image.columns;
    std::mutex merge_mutex;
    bool compact = true;  // guarded by merge_mutex
    kstrans::parallel_rows(image.rows, image.rows * columns, [&](size_t y0, size_t y1) {
      std::vector<ClassLabel> piece;
      const bool rows_compact = compact_rows(rows, y0, y1, columns, ids + y0 * columns, piece);
      std::lock_guard<std::mutex> hold(merge_mutex);
      compact = compact && rows_compact && merge_classes(piece, classes);
    });
    if (!compact) return false;
  }
  out->labels.resize(classes.size());
  for (size_t id = 0; id < classes.size(); ++id) {
    if (classes[id].first != nullptr) out->labels[id] = *classes[id].first;
  }
  return true;
}

// Takes the ids a producer made beside the records when they cover every
// image with the records' shape and stay within kCompactClassLimit; false
// when the map must be compacted from its records. The ids are shared, not
// copied: they are never changed once handed over.
bool take_class_ids(const Segments& segments, const kestrom::ai::SegmentClassIds& ids,
                    CompactSegments* out) {
  if (!kestrom::ai::has_class_ids(ids, segments.size()) || ids.labels.size() > kCompactClassLimit) {
    return false;
  }
  out->images.resize(segments.size());
  for (size_t n = 0; n < segments.size(); ++n) {
    const Rows& rows = segments[n];
    CompactSegments::Image& image = out->images[n];
    if (!take_shape(rows, &image)) return false;
    if (!kestrom::ai::image_ids_cover(ids, n, image.rows * image.columns)) return false;
    image.class_ids = ids.images[n].ids;
  }
  out->labels = ids.labels;
  return true;
}

Result expand_segments(const CompactSegments& compact) {
  Result result;
  Segments& images = result.make_segments();
  images.resize(compact.images.size());
  for (size_t n = 0; n < compact.images.size(); ++n) {
    const CompactSegments::Image& image = compact.images[n];
    images[n].resize(image.rows);
    const int32_t* id = image.class_ids->data();
    for (auto& row : images[n]) {
      row.reserve(image.columns);
      for (size_t x = 0; x < image.columns; ++x, ++id) {
        kestrom::ai::SegmentResult& cell = row.emplace_back();
        cell.class_id = *id;
        // Always in range for ids compacted here; a producer's id past its
        // labels gives a cell without a label, never a read beyond them.
        const auto k = static_cast<uint32_t>(*id);
        if (k < compact.labels.size()) cell.label = compact.labels[k];
      }
    }
  }
  return result;
}

// One attached result, immutable once attached so that buffer copies share
// it. Segmentation maps are kept compact where they can be and rebuilt in
// full once, on the first read.
class StoredResult {
 public:
  // `ids`, when it describes the map, spares reading its records.
  StoredResult(const Result& result, const kestrom::ai::SegmentClassIds* ids) {
    const Segments* segments = result.segments();
    if (segments != nullptr) {
      if (ids != nullptr && take_class_ids(*segments, *ids, &compact_)) return;
      compact_ = CompactSegments();
      if (compact_segments(*segments, &compact_)) return;
    }
    compact_ = CompactSegments();
    full_.reset(new Result(result));
  }

  StoredResult(const StoredResult&) = delete;
  StoredResult& operator=(const StoredResult&) = delete;

  // nullptr only when rebuilding the full form runs out of memory.
  const Result* get() const {
    if (full_) return full_.get();
    std::lock_guard<std::mutex> guard(expand_mutex_);
    if (!expanded_) {
      try {
        expanded_.reset(new Result(expand_segments(compact_)));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return expanded_.get();
  }

 private:
  std::unique_ptr<const Result> full_;
  CompactSegments compact_;
  mutable std::mutex expand_mutex_;
  mutable std::unique_ptr<const Result> expanded_;
};

struct Entry {
  std::string element;
  std::shared_ptr<const StoredResult> result;
};

// One meta per buffer holds every result in attach order (GStreamer prepends
// metas, so separate metas would come back reversed).
struct KsInferenceMeta {
  GstMeta meta;
  std::vector<Entry>* entries;
};

const GstMetaInfo* ks_inference_meta_get_info();

gboolean meta_init(GstMeta* meta, gpointer, GstBuffer*) {
  reinterpret_cast<KsInferenceMeta*>(meta)->entries = new (std::nothrow) std::vector<Entry>();
  return reinterpret_cast<KsInferenceMeta*>(meta)->entries != nullptr;
}

void meta_free(GstMeta* meta, GstBuffer*) {
  auto* m = reinterpret_cast<KsInferenceMeta*>(meta);
  delete m->entries;
  m->entries = nullptr;
}

KsInferenceMeta* find_meta(GstBuffer* buffer) {
  return reinterpret_cast<KsInferenceMeta*>(
      gst_buffer_get_meta(buffer, ks_inference_meta_api_get_type()));
}

KsInferenceMeta* find_or_add_meta(GstBuffer* buffer) {
  KsInferenceMeta* m = find_meta(buffer);
  if (m == nullptr) {
    m = reinterpret_cast<KsInferenceMeta*>(
        gst_buffer_add_meta(buffer, ks_inference_meta_get_info(), nullptr));
  }
  return m;
}

// Results describe the whole frame in fractions of its size, so they stay
// valid through copies and through scaling alike.
gboolean meta_transform(GstBuffer* dest, GstMeta* meta, GstBuffer*, GQuark, gpointer) {
  auto* src = reinterpret_cast<KsInferenceMeta*>(meta);
  KsInferenceMeta* dst = find_or_add_meta(dest);
  if (dst == nullptr) return FALSE;
  try {
    dst->entries->insert(dst->entries->end(), src->entries->begin(), src->entries->end());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

const GstMetaInfo* ks_inference_meta_get_info() {
  static const GstMetaInfo* info = nullptr;
  if (g_once_init_enter(&info)) {
    const GstMetaInfo* registered =
        gst_meta_register(ks_inference_meta_api_get_type(), "KsInferenceMeta",
                          sizeof(KsInferenceMeta), meta_init, meta_free, meta_transform);
    g_once_init_leave(&info, registered);
  }
  return info;
}

const Entry* entry_at(GstBuffer* buffer, guint index) {
  if (buffer == nullptr) return nullptr;
  KsInferenceMeta* m = find_meta(buffer);
  if (m == nullptr || index >= m->entries->size()) return nullptr;
  return &(*m->entries)[index];
}

}  // namespace

GType ks_inference_meta_api_get_type(void) {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const gchar* tags[] = {nullptr};
    GType t = gst_meta_api_type_register("KsInferenceMetaAPI", tags);
    g_once_init_leave(&type, t);
  }
  return type;
}

namespace {

int32_t attach_stored(GstBuffer* buffer, GstPad* pad, const kestrom::ai::Result& result,
                      const kestrom::ai::SegmentClassIds* ids) {
  if (buffer == nullptr || !gst_buffer_is_writable(buffer) || !result.has_payload()) return 0;
  try {
    Entry entry;
    if (pad != nullptr) {
      GstObject* parent = gst_pad_get_parent(pad);
      if (parent != nullptr) {
        gchar* name = gst_object_get_name(parent);
        entry.element = name ? name : "";
        g_free(name);
        gst_object_unref(parent);
      }
    }
    entry.result = std::make_shared<const StoredResult>(result, ids);
    KsInferenceMeta* m = find_or_add_meta(buffer);
    if (m == nullptr) return 0;
    m->entries->push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

}  // namespace

int32_t attach_inference_result(GstBuffer* buffer, GstPad* pad, const kestrom::ai::Result& result,
                                const std::map<int, int>& /*options*/) {
  return attach_stored(buffer, pad, result, nullptr);
}

int32_t attach_inference_result(GstBuffer* buffer, GstPad* pad, const kestrom::ai::Result& result,
                                const std::map<int, int>& /*options*/,
                                const kestrom::ai::SegmentClassIds& ids) {
  return attach_stored(buffer, pad, result, &ids);
}

guint ks_meta_result_count(GstBuffer* buffer) {
  if (buffer == nullptr) return 0;
  KsInferenceMeta* m = find_meta(buffer);
  return m == nullptr ? 0 : static_cast<guint>(m->entries->size());
}

const kestrom::ai::Result* ks_meta_result(GstBuffer* buffer, guint index) {
  const Entry* e = entry_at(buffer, index);
  return e == nullptr ? nullptr : e->result->get();
}

const char* ks_meta_result_element(GstBuffer* buffer, guint index) {
  const Entry* e = entry_at(buffer, index);
  return e == nullptr ? nullptr : e->element.c_str();
}
