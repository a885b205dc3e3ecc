// What a decoder may hand over beside a segmentation Result: the class id of
// every cell and the label of every class, made in the pass that writes the
// cells, so that whoever stores or forwards the map need not read its
// hundreds of thousands of records again. The Result itself stays the record
// of the map; this only saves its readers the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrom {
namespace ai {

struct SegmentClassIds {
  struct Image {
    // The image's cells' class ids, row after row; shared, never changed
    // once handed over.
    std::shared_ptr<const std::vector<int32_t>> ids;
    // The classes its cells take, each once, rising.
    std::vector<int32_t> classes;
  };
  // One per image of the map, or none when the decoder made no ids.
  std::vector<Image> images;
  // labels[id]: the label of every cell of class `id`, for every id met.
  // The ids are 0 … labels.size() - 1.
  std::vector<std::string> labels;
};

// True when `ids` holds ids for every image of a map of `images` images:
// a producer either describes every cell of its map exactly or leaves the
// record empty.
inline bool has_class_ids(const SegmentClassIds& ids, size_t images) {
  return images > 0 && ids.images.size() == images;
}

// True when image `n`'s ids are there, one for each of its `cells` cells.
inline bool image_ids_cover(const SegmentClassIds& ids, size_t n, size_t cells) {
  return n < ids.images.size() && ids.images[n].ids && ids.images[n].ids->size() == cells;
}

}  // namespace ai
}  // namespace kestrom
