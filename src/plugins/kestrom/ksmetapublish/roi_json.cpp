#include "roi_json.h"

#include <gst/video/video.h>

#include <cmath>

namespace kspublish {

namespace {

// Values nest only as deep as someone built them; a bound keeps a
// pathological one from exhausting the stack.
constexpr int kMaxDepth = 32;

Json text(const gchar* s) {
  if (s == nullptr) return nullptr;
  gchar* valid = g_utf8_make_valid(s, -1);
  Json out(valid);
  g_free(valid);
  return out;
}

Json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

Json bytes_json(const guint8* data, gsize size) {
  gchar* encoded = g_base64_encode(data, size);
  Json out = {{"size", static_cast<uint64_t>(size)}, {"base64", encoded}};
  g_free(encoded);
  return out;
}

Json value_at(const GValue* value, int depth);

Json structure_at(const GstStructure* structure, int depth) {
  Json fields = Json::object();
  const gint n = gst_structure_n_fields(structure);
  for (gint i = 0; i < n; ++i) {
    const gchar* name = gst_structure_nth_field_name(structure, i);
    fields[text(name).get<std::string>()] =
        value_at(gst_structure_get_value(structure, name), depth + 1);
  }
  return {{"name", text(gst_structure_get_name(structure))}, {"fields", std::move(fields)}};
}

Json value_at(const GValue* value, int depth) {
  if (value == nullptr || depth > kMaxDepth) return nullptr;
  const GType type = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
      return static_cast<bool>(g_value_get_boolean(value));
    case G_TYPE_CHAR:
      return static_cast<int64_t>(g_value_get_schar(value));
    case G_TYPE_UCHAR:
      return static_cast<uint64_t>(g_value_get_uchar(value));
    case G_TYPE_INT:
      return static_cast<int64_t>(g_value_get_int(value));
    case G_TYPE_UINT:
      return static_cast<uint64_t>(g_value_get_uint(value));
    case G_TYPE_LONG:
      return static_cast<int64_t>(g_value_get_long(value));
    case G_TYPE_ULONG:
      return static_cast<uint64_t>(g_value_get_ulong(value));
    case G_TYPE_INT64:
      return static_cast<int64_t>(g_value_get_int64(value));
    case G_TYPE_UINT64:
      return static_cast<uint64_t>(g_value_get_uint64(value));
    case G_TYPE_FLOAT:
      return number(g_value_get_float(value));
    case G_TYPE_DOUBLE:
      return number(g_value_get_double(value));
    case G_TYPE_STRING:
      return text(g_value_get_string(value));
    default:
      break;
  }
  if (type == GST_TYPE_ARRAY || type == GST_TYPE_LIST) {
    const bool array = type == GST_TYPE_ARRAY;
    const guint n = array ? gst_value_array_get_size(value) : gst_value_list_get_size(value);
    Json out = Json::array();
    for (guint i = 0; i < n; ++i) {
      out.push_back(
          value_at(array ? gst_value_array_get_value(value, i) : gst_value_list_get_value(value, i),
                   depth + 1));
    }
    return out;
  }
  if (type == GST_TYPE_STRUCTURE) {
    const GstStructure* s = gst_value_get_structure(value);
    return s != nullptr ? structure_at(s, depth) : Json(nullptr);
  }
  if (type == G_TYPE_BYTES) {
    auto* b = static_cast<GBytes*>(g_value_get_boxed(value));
    if (b == nullptr) return nullptr;
    gsize size = 0;
    const auto* data = static_cast<const guint8*>(g_bytes_get_data(b, &size));
    return bytes_json(data, size);
  }
  if (type == GST_TYPE_BUFFER) {
    GstBuffer* b = gst_value_get_buffer(value);
    if (b == nullptr) return nullptr;
    GstMapInfo map;
    if (!gst_buffer_map(b, &map, GST_MAP_READ)) {
      return {{"size", static_cast<uint64_t>(gst_buffer_get_size(b))}, {"base64", nullptr}};
    }
    Json out = bytes_json(map.data, map.size);
    gst_buffer_unmap(b, &map);
    return out;
  }
  gchar* serialized = gst_value_serialize(value);
  Json out = text(serialized);
  g_free(serialized);
  return out;
}

Json roi_json(const GstVideoRegionOfInterestMeta* roi) {
  Json params = Json::array();
  for (const GList* p = roi->params; p != nullptr; p = p->next) {
    if (p->data != nullptr) params.push_back(structure_at(GST_STRUCTURE(p->data), 0));
  }
  return {{"id", roi->id},
          {"parent_id", roi->parent_id},
          {"roi_type", text(roi->roi_type != 0 ? g_quark_to_string(roi->roi_type) : "")},
          {"x", roi->x},
          {"y", roi->y},
          {"w", roi->w},
          {"h", roi->h},
          {"params", std::move(params)}};
}

}  // namespace

Json value_json(const GValue* value) { return value_at(value, 0); }

Json structure_json(const GstStructure* structure) { return structure_at(structure, 0); }

std::string frame_document(uint64_t frame, const std::string& source, GstBuffer* buffer,
                           size_t* roi_count) {
  Json doc = {{"frame", frame}, {"pts", nullptr}, {"source", text(source.c_str())}};
  if (GST_BUFFER_PTS_IS_VALID(buffer)) doc["pts"] = static_cast<uint64_t>(GST_BUFFER_PTS(buffer));
  Json rois = Json::array();
  gpointer state = nullptr;
  GstMeta* meta;
  while ((meta = gst_buffer_iterate_meta_filtered(
              buffer, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) != nullptr) {
    rois.push_back(roi_json(reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta)));
  }
  *roi_count = rois.size();
  doc["rois"] = std::move(rois);
  // Every string is valid UTF-8 by now; strict mode would only throw.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kspublish
