#include "roi_metas.h"

#include <gst/video/gstvideometa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "worker_pool.h"

namespace kstrans {

namespace {

using kestrom::ai::DetectionBoxResult;

// Field names as quarks, made once: a frame of many boxes would otherwise
// look every name up under GLib's global quark lock.
struct Names {
  GQuark detection = g_quark_from_static_string("detection");
  GQuark classification = g_quark_from_static_string("classification");
  GQuark keypoints = g_quark_from_static_string("keypoints");
  GQuark limbs = g_quark_from_static_string("limbs");
  GQuark segmentation = g_quark_from_static_string("segmentation");
  GQuark person = g_quark_from_static_string("person");
  GQuark x_min = g_quark_from_static_string("x_min");
  GQuark y_min = g_quark_from_static_string("y_min");
  GQuark x_max = g_quark_from_static_string("x_max");
  GQuark y_max = g_quark_from_static_string("y_max");
  GQuark confidence = g_quark_from_static_string("confidence");
  GQuark label_id = g_quark_from_static_string("label_id");
  GQuark label = g_quark_from_static_string("label");
  GQuark obj_id = g_quark_from_static_string("obj_id");
  GQuark image = g_quark_from_static_string("image");
  GQuark index = g_quark_from_static_string("index");
  GQuark name = g_quark_from_static_string("name");
  GQuark x = g_quark_from_static_string("x");
  GQuark y = g_quark_from_static_string("y");
  GQuark x1 = g_quark_from_static_string("x1");
  GQuark y1 = g_quark_from_static_string("y1");
  GQuark x2 = g_quark_from_static_string("x2");
  GQuark y2 = g_quark_from_static_string("y2");
  GQuark score = g_quark_from_static_string("score");
  GQuark width = g_quark_from_static_string("width");
  GQuark height = g_quark_from_static_string("height");
  GQuark class_ids = g_quark_from_static_string("class_ids");
  GQuark label_ids = g_quark_from_static_string("label_ids");
  GQuark labels = g_quark_from_static_string("labels");
};

const Names& names() {
  static const Names made;
  return made;
}

struct Rect {
  guint x = 0;
  guint y = 0;
  guint w = 0;
  guint h = 0;
};

// A fraction held to [0, 1]; NaN reads as 0.
double clamp_fraction(double v) { return v >= 0.0 ? (v <= 1.0 ? v : 1.0) : 0.0; }

guint pixel(double fraction, int extent) {
  return static_cast<guint>(std::lround(clamp_fraction(fraction) * std::max(extent, 0)));
}

// The pixels between two edges given as fractions, in either order.
void span(double a, double b, int extent, guint* start, guint* length) {
  guint from = pixel(a, extent);
  guint to = pixel(b, extent);
  if (to < from) std::swap(from, to);
  *start = from;
  *length = to - from;
}

Rect rect_of(double x1, double y1, double x2, double y2, FrameSize size) {
  Rect r;
  span(x1, x2, size.width, &r.x, &r.w);
  span(y1, y2, size.height, &r.y, &r.h);
  return r;
}

Rect whole_frame(FrameSize size) {
  return {0, 0, static_cast<guint>(std::max(size.width, 0)),
          static_cast<guint>(std::max(size.height, 0))};
}

// GStreamer drops a text field that is not UTF-8 (with a warning), and a
// label file may hold any bytes: such a text is mended, invalid bytes
// replaced by U+FFFD. `mended` holds the mended copy; valid text is not copied.
const char* utf8_of(const std::string& text, std::string* mended) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text.c_str();
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  mended->assign(valid);
  g_free(valid);
  return mended->c_str();
}

// Takes `param`; `id` continues the buffer's numbering.
GstVideoRegionOfInterestMeta* add_roi(GstBuffer* frame, GQuark type, const Rect& r, gint id,
                                      GstStructure* param) {
  GstVideoRegionOfInterestMeta* meta =
      gst_buffer_add_video_region_of_interest_meta_id(frame, type, r.x, r.y, r.w, r.h);
  meta->id = id;
  meta->parent_id = -1;  // no ROI holds another
  gst_video_region_of_interest_meta_add_param(meta, param);
  return meta;
}

// The ROI types of one result: boxes of a class follow each other, and
// every new text would be looked up under GLib's global quark lock.
class RoiTypes {
 public:
  GQuark of(const std::string& label, int32_t number) {
    const std::string& text = label.empty() ? number_text(number) : label;
    if (!known_ || text != last_) {
      last_ = text;
      std::string mended;
      quark_ = g_quark_from_string(utf8_of(text, &mended));
      known_ = true;
    }
    return quark_;
  }

 private:
  const std::string& number_text(int32_t number) {
    number_ = std::to_string(number);
    return number_;
  }
  std::string last_;
  std::string number_;
  GQuark quark_ = 0;
  bool known_ = false;
};

void set_int(GstStructure* s, GQuark field, gint v) {
  gst_structure_id_set(s, field, G_TYPE_INT, v, nullptr);
}
void set_double(GstStructure* s, GQuark field, double v) {
  gst_structure_id_set(s, field, G_TYPE_DOUBLE, v, nullptr);
}
void set_string(GstStructure* s, GQuark field, const std::string& v) {
  std::string mended;
  gst_structure_id_set(s, field, G_TYPE_STRING, utf8_of(v, &mended), nullptr);
}

// A list field (GstValueArray) of `count` values of `type`, each set by `fill`.
template <typename Fill>
void set_array(GstStructure* s, GQuark field, GType type, size_t count, Fill fill) {
  GValue array = G_VALUE_INIT;
  g_value_init(&array, GST_TYPE_ARRAY);
  for (size_t i = 0; i < count; ++i) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, type);
    fill(i, &v);
    gst_value_array_append_and_take_value(&array, &v);
  }
  gst_structure_id_take_value(s, field, &array);
}

// Pose records: every person's keypoints in rising part order, then its
// limbs (the records named "pose"); a keypoint after a limb, or at a part
// not above the one before, begins the next person.
bool is_limb(const DetectionBoxResult& r) { return r.class_label == "pose"; }

struct Person {
  std::vector<const DetectionBoxResult*> keypoints;
  std::vector<const DetectionBoxResult*> limbs;
};

std::vector<Person> people_of(const std::vector<DetectionBoxResult>& records) {
  std::vector<Person> people;
  for (const DetectionBoxResult& r : records) {
    const bool limb = is_limb(r);
    const bool starts =
        people.empty() ||
        (!limb && (!people.back().limbs.empty() || people.back().keypoints.empty() ||
                   r.obj_id <= people.back().keypoints.back()->obj_id));
    if (starts) people.emplace_back();
    (limb ? people.back().limbs : people.back().keypoints).push_back(&r);
  }
  return people;
}

// Only the pose translator marks its records "pose".
bool holds_people(const kestrom::ai::DetectionBoxes& boxes) {
  for (const auto& image : boxes) {
    if (!image.empty()) return image.front().meta == "pose";
  }
  return false;
}

void add_detection(GstBuffer* frame, FrameSize size, const DetectionBoxResult& b, gint image,
                   gint id, RoiTypes& types) {
  const Names& n = names();
  GstStructure* s = gst_structure_new_id_empty(n.detection);
  set_double(s, n.x_min, b.x1);
  set_double(s, n.y_min, b.y1);
  set_double(s, n.x_max, b.x2);
  set_double(s, n.y_max, b.y2);
  set_double(s, n.confidence, b.prob);
  set_int(s, n.label_id, b.class_id);
  set_string(s, n.label, b.obj_label);
  set_int(s, n.obj_id, b.obj_id);
  set_int(s, n.image, image);
  add_roi(frame, types.of(b.obj_label, b.class_id), rect_of(b.x1, b.y1, b.x2, b.y2, size), id, s);
}

void add_person(GstBuffer* frame, FrameSize size, const Person& person, gint image, gint id) {
  const Names& n = names();
  const auto& kp = person.keypoints;
  GstStructure* s = gst_structure_new_id_empty(n.keypoints);
  set_array(s, n.index, G_TYPE_INT, kp.size(),
            [&](size_t i, GValue* v) { g_value_set_int(v, kp[i]->obj_id); });
  set_array(s, n.name, G_TYPE_STRING, kp.size(), [&](size_t i, GValue* v) {
    std::string mended;
    g_value_set_string(v, utf8_of(kp[i]->obj_label, &mended));
  });
  set_array(s, n.x, G_TYPE_DOUBLE, kp.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, kp[i]->x1); });
  set_array(s, n.y, G_TYPE_DOUBLE, kp.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, kp[i]->y1); });
  set_array(s, n.score, G_TYPE_DOUBLE, kp.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, kp[i]->prob); });
  set_int(s, n.image, image);

  // The box around the keypoints (limbs only join them).
  double x_lo = 1.0, y_lo = 1.0, x_hi = 0.0, y_hi = 0.0;
  for (const DetectionBoxResult* r : kp) {
    x_lo = std::min(x_lo, clamp_fraction(r->x1));
    x_hi = std::max(x_hi, clamp_fraction(r->x1));
    y_lo = std::min(y_lo, clamp_fraction(r->y1));
    y_hi = std::max(y_hi, clamp_fraction(r->y1));
  }
  const Rect r = kp.empty() ? Rect{} : rect_of(x_lo, y_lo, x_hi, y_hi, size);
  GstVideoRegionOfInterestMeta* meta = add_roi(frame, n.person, r, id, s);

  if (person.limbs.empty()) return;
  const auto& lb = person.limbs;
  GstStructure* l = gst_structure_new_id_empty(n.limbs);
  set_array(l, n.obj_id, G_TYPE_INT, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_int(v, lb[i]->obj_id); });
  set_array(l, n.x1, G_TYPE_DOUBLE, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, lb[i]->x1); });
  set_array(l, n.y1, G_TYPE_DOUBLE, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, lb[i]->y1); });
  set_array(l, n.x2, G_TYPE_DOUBLE, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, lb[i]->x2); });
  set_array(l, n.y2, G_TYPE_DOUBLE, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, lb[i]->y2); });
  set_array(l, n.score, G_TYPE_DOUBLE, lb.size(),
            [&](size_t i, GValue* v) { g_value_set_double(v, lb[i]->prob); });
  gst_video_region_of_interest_meta_add_param(meta, l);
}

void add_classification(GstBuffer* frame, FrameSize size,
                        const kestrom::ai::ClassificationResult& c, gint image, gint id) {
  const Names& n = names();
  GstStructure* s = gst_structure_new_id_empty(n.classification);
  set_string(s, n.label, c.label);
  set_int(s, n.label_id, c.index);
  set_double(s, n.confidence, c.prob);
  set_int(s, n.image, image);
  RoiTypes types;
  add_roi(frame, types.of(c.label, c.index), whole_frame(size), id, s);
}

constexpr int32_t kTableClasses = 65536;

using MapRows = std::vector<std::vector<kestrom::ai::SegmentResult>>;
// The label of each class met, by class: pointers into the records or the
// producer's labels, which outlive the meta's making.
using MetLabels = std::vector<std::pair<int32_t, const std::string*>>;

// Cells of a map whose rows are all `width` long, or false (no ROI): rows
// of different lengths, or more than a meta's sizes can say.
bool map_cells(const MapRows& rows, size_t* width, size_t* cells) {
  *width = rows.empty() ? 0 : rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != *width) return false;
  }
  *cells = *width * rows.size();
  return *cells <= G_MAXINT / sizeof(int32_t) && *width <= G_MAXINT && rows.size() <= G_MAXINT;
}

// A copy of the cells' classes in `*bytes`, and the label of each class met
// (its first cell's). False when the copy cannot be allocated.
bool read_classes(const MapRows& rows, size_t width, size_t cells, GBytes** bytes, MetLabels* met) {
  auto* ids = static_cast<int32_t*>(g_try_malloc(std::max<size_t>(cells, 1) * sizeof(int32_t)));
  if (ids == nullptr) return false;
  // A table by class for the usual small numbers, a map for the others.
  // Rows of a large map are read by the worker pool, each piece noting its
  // own first labels; the pieces are merged in row order, so the first
  // cell of a class wins as on one thread.
  struct Piece {
    size_t y0 = 0;
    std::vector<const std::string*> table;
    std::map<int32_t, const std::string*> others;
  };
  std::mutex pieces_mutex;
  std::vector<Piece> pieces;  // guarded by pieces_mutex
  std::map<int32_t, const std::string*> labels;
  try {
    kstrans::parallel_rows(rows.size(), cells, [&](size_t y0, size_t y1) {
      Piece piece;
      piece.y0 = y0;
      int32_t* out = ids + y0 * width;
      for (size_t y = y0; y < y1; ++y) {
        for (const kestrom::ai::SegmentResult& cell : rows[y]) {
          const int32_t c = cell.class_id;
          *out++ = c;
          if (c >= 0 && c < kTableClasses) {
            const size_t slot = static_cast<size_t>(c);
            if (slot >= piece.table.size()) piece.table.resize(slot + 1, nullptr);
            if (piece.table[slot] == nullptr) piece.table[slot] = &cell.label;
          } else {
            piece.others.emplace(c, &cell.label);
          }
        }
      }
      std::lock_guard<std::mutex> hold(pieces_mutex);
      pieces.push_back(std::move(piece));
    });
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.y0 < b.y0; });
    for (const Piece& piece : pieces) {
      for (const auto& other : piece.others) labels.emplace(other);
      for (size_t c = 0; c < piece.table.size(); ++c) {
        if (piece.table[c] != nullptr) labels.emplace(static_cast<int32_t>(c), piece.table[c]);
      }
    }
    met->assign(labels.begin(), labels.end());
  } catch (const std::bad_alloc&) {
    g_free(ids);
    return false;
  }
  *bytes = g_bytes_new_take(ids, cells * sizeof(int32_t));
  return true;
}

void release_shared_ids(gpointer ids) {
  delete static_cast<std::shared_ptr<const std::vector<int32_t>>*>(ids);
}

// The same from ids the decoder made: the meta shares them. False (read
// the cells instead) when they do not fit the map.
bool given_classes(const kestrom::ai::SegmentClassIds& given, size_t image, size_t cells,
                   GBytes** bytes, MetLabels* met) {
  if (cells == 0 || !kestrom::ai::image_ids_cover(given, image, cells)) return false;
  const kestrom::ai::SegmentClassIds::Image& made = given.images[image];
  for (int32_t c : made.classes) {
    if (c < 0 || static_cast<size_t>(c) >= given.labels.size()) return false;
  }
  try {
    met->reserve(made.classes.size());
    for (int32_t c : made.classes) met->emplace_back(c, &given.labels[static_cast<size_t>(c)]);
    auto* owner = new std::shared_ptr<const std::vector<int32_t>>(made.ids);
    *bytes = g_bytes_new_with_free_func(made.ids->data(), cells * sizeof(int32_t),
                                        release_shared_ids, owner);
  } catch (const std::bad_alloc&) {
    met->clear();
    return false;
  }
  return true;
}

// One map: its cells' classes as 32-bit integers in this machine's byte
// order, row after row, and the label of each class met. False for a map
// whose rows differ in length, or whose copy cannot be allocated.
bool add_map(GstBuffer* frame, FrameSize size, const MapRows& rows, gint image, gint id,
             const kestrom::ai::SegmentClassIds* given) {
  size_t width = 0, cells = 0;
  if (!map_cells(rows, &width, &cells)) return false;
  GBytes* bytes = nullptr;
  MetLabels met;
  if (given == nullptr || !given_classes(*given, static_cast<size_t>(image), cells, &bytes, &met)) {
    if (!read_classes(rows, width, cells, &bytes, &met)) return false;
  }

  const Names& n = names();
  GstStructure* s = gst_structure_new_id_empty(n.segmentation);
  set_int(s, n.width, static_cast<gint>(width));
  set_int(s, n.height, static_cast<gint>(rows.size()));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_BYTES);
  g_value_take_boxed(&value, bytes);
  gst_structure_id_take_value(s, n.class_ids, &value);
  set_array(s, n.label_ids, G_TYPE_INT, met.size(),
            [&](size_t i, GValue* v) { g_value_set_int(v, met[i].first); });
  set_array(s, n.labels, G_TYPE_STRING, met.size(), [&](size_t i, GValue* v) {
    std::string mended;
    g_value_set_string(v, utf8_of(*met[i].second, &mended));
  });
  set_int(s, n.image, image);
  add_roi(frame, n.segmentation, whole_frame(size), id, s);
  return true;
}

}  // namespace

FrameSize frame_size_of(GstBuffer* frame, GstPad* pad) {
  FrameSize size;
  if (GstVideoMeta* video = gst_buffer_get_video_meta(frame)) {
    size.width = static_cast<int>(video->width);
    size.height = static_cast<int>(video->height);
    return size;
  }
  GstCaps* caps = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
  if (caps == nullptr) return size;
  if (gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
        width > 0 && height > 0) {
      size.width = width;
      size.height = height;
    }
  }
  gst_caps_unref(caps);
  return size;
}

size_t roi_count(const kestrom::ai::Result& result) {
  size_t count = 0;
  if (const auto* classifications = result.classifications()) {
    count = classifications->size();
  } else if (const auto* boxes = result.boxes()) {
    const bool people = holds_people(*boxes);
    for (const auto& image : *boxes) count += people ? people_of(image).size() : image.size();
  } else if (const auto* segments = result.segments()) {
    count = segments->size();
  }
  return count;
}

bool attach_roi_metas(GstBuffer* frame, FrameSize size, const kestrom::ai::Result& result,
                      const kestrom::ai::SegmentClassIds* ids) {
  if (frame == nullptr || !gst_buffer_is_writable(frame) || !result.has_payload()) return false;
  if (roi_count(result) > kMaxRoisPerResult) return false;
  gint id =
      static_cast<gint>(gst_buffer_get_n_meta(frame, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE));
  if (const auto* classifications = result.classifications()) {
    for (size_t image = 0; image < classifications->size(); ++image) {
      add_classification(frame, size, (*classifications)[image], static_cast<gint>(image), id++);
    }
  } else if (const auto* boxes = result.boxes()) {
    const bool people = holds_people(*boxes);
    RoiTypes types;
    for (size_t image = 0; image < boxes->size(); ++image) {
      const gint index = static_cast<gint>(image);
      if (people) {
        for (const Person& person : people_of((*boxes)[image])) {
          add_person(frame, size, person, index, id++);
        }
      } else {
        for (const DetectionBoxResult& b : (*boxes)[image])
          add_detection(frame, size, b, index, id++, types);
      }
    }
  } else if (const auto* segments = result.segments()) {
    const bool given = ids != nullptr && kestrom::ai::has_class_ids(*ids, segments->size());
    for (size_t image = 0; image < segments->size(); ++image) {
      if (add_map(frame, size, (*segments)[image], static_cast<gint>(image), id,
                  given ? ids : nullptr)) {
        ++id;
      }
    }
  }
  return true;
}

}  // namespace kstrans
