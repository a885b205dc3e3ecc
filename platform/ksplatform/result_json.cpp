#include "result_json.h"

#include <map>
#include <nlohmann/json.hpp>

#include "gstksmeta_read.h"
#include "inference_result.h"

namespace ksplatform {

namespace {

using kestrom::ai::Result;

// Insertion-ordered objects, as the format lists its keys; 32-bit floats, so
// that the shortest text that reads back as the same float is written.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

Json text(const std::string& s) { return Json(valid_utf8(s)); }

Json classifications(const kestrom::ai::Classifications& records) {
  Json out = Json::array();
  for (const auto& c : records) {
    out.push_back(
        {{"index", c.index}, {"name", text(c.name)}, {"label", text(c.label)}, {"prob", c.prob}});
  }
  return out;
}

Json boxes(const kestrom::ai::DetectionBoxes& images) {
  Json out = Json::array();
  for (const auto& image : images) {
    Json list = Json::array();
    for (const auto& b : image) {
      list.push_back({{"obj_id", b.obj_id},
                      {"obj_label", text(b.obj_label)},
                      {"class_id", b.class_id},
                      {"class_label", text(b.class_label)},
                      {"x1", b.x1},
                      {"y1", b.y1},
                      {"x2", b.x2},
                      {"y2", b.y2},
                      {"prob", b.prob},
                      {"meta", text(b.meta)}});
    }
    out.push_back(std::move(list));
  }
  return out;
}

Json segments(const kestrom::ai::Segments& images) {
  Json out = Json::array();
  for (const auto& rows : images) {
    size_t cols = 0;
    for (const auto& row : rows) cols = std::max(cols, row.size());
    Json ids = Json::array();
    ids.get_ref<Json::array_t&>().reserve(rows.size() * cols);
    // The first label seen for each class, in class order.
    std::map<int32_t, const std::string*> labels;
    for (const auto& row : rows) {
      for (const auto& cell : row) {
        ids.push_back(cell.class_id);
        labels.emplace(cell.class_id, &cell.label);
      }
      // A ragged row keeps the map rows × cols; its missing cells are null.
      for (size_t i = row.size(); i < cols; ++i) ids.push_back(nullptr);
    }
    Json names = Json::object();
    for (const auto& [id, label] : labels) names[std::to_string(id)] = text(*label);
    out.push_back({{"rows", rows.size()},
                   {"cols", cols},
                   {"class_id", std::move(ids)},
                   {"labels", std::move(names)}});
  }
  return out;
}

Json result_object(const char* element, const Result& r) {
  Json out = {{"element", text(element ? element : "")}, {"type", static_cast<int32_t>(r.type)}};
  if (const auto* c = r.classifications()) {
    out["classifications"] = classifications(*c);
  } else if (const auto* b = r.boxes()) {
    out["boxes"] = boxes(*b);
  } else if (const auto* s = r.segments()) {
    out["segments"] = segments(*s);
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t sequence_length(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = sequence_length(p + i, s.size() - i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string result_line(uint64_t frame, GstBuffer* buffer) {
  Json line = {{"frame", frame}, {"pts", nullptr}, {"results", Json::array()}};
  if (GST_BUFFER_PTS_IS_VALID(buffer)) line["pts"] = static_cast<uint64_t>(GST_BUFFER_PTS(buffer));
  Json& results = line["results"];
  const guint count = ks_meta_result_count(buffer);
  for (guint i = 0; i < count; ++i) {
    const Result* r = ks_meta_result(buffer, i);
    if (r != nullptr) results.push_back(result_object(ks_meta_result_element(buffer, i), *r));
  }
  // Every string is valid UTF-8 by now; strict mode would only throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ksplatform
