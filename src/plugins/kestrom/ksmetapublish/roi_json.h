// The JSON document ksmetapublish sends for one frame: the frame's number and
// time, the source's name and every region-of-interest meta on the buffer.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kspublish {

// Objects keep their keys in the order they are written.
using Json = nlohmann::ordered_json;

// A field value: booleans, integers and strings as themselves, doubles and
// floats as numbers (non-finite ones null), arrays and lists as arrays, a
// structure as {"name", "fields"}, GBytes and buffers as {"size", "base64"},
// anything else as GStreamer's own text for it.
Json value_json(const GValue* value);

// {"name": structure name, "fields": {field: value, ...}} in field order.
Json structure_json(const GstStructure* structure);

// {"frame", "pts", "source", "rois": [{"id", "parent_id", "roi_type", "x",
// "y", "w", "h", "params": [structure, ...]}, ...]} with the metas in the
// order they are on the buffer; `roi_count` receives how many there were.
std::string frame_document(uint64_t frame, const std::string& source, GstBuffer* buffer,
                           size_t* roi_count);

}  // namespace kspublish
