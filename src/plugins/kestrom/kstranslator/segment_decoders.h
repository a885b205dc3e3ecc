// Segment and SegmentFCN for the elements: the same maps, with the class id
// of every cell made in the same pass (segment_class_ids.h), which the
// elements hand on with the map so that neither the metadata library nor
// the region-of-interest metas read its records again.
#pragma once

#include <string>
#include <vector>

#include "inference_result.h"
#include "segment_class_ids.h"
#include "trans_map.h"

namespace kestrom {
namespace ai {

// As Segment and SegmentFCN (trans_supports.h), `result` alike; `ids` gets
// the ids of a map with cells whose classes all stay below 65,536, and is
// left empty otherwise (and when decoding fails).
bool segment_with_ids(const void* blob, const std::vector<int>& dims,
                      const std::vector<std::string>& labels, const TranslateInfo& info,
                      Result& result, SegmentClassIds& ids);
bool fcn_with_ids(const void* blob, const std::vector<int>& dims,
                  const std::vector<std::string>& labels, const TranslateInfo& info, Result& result,
                  SegmentClassIds& ids);

using MapDecoder = bool (*)(const void* blob, const std::vector<int>& dims,
                            const std::vector<std::string>& labels, const TranslateInfo& info,
                            Result& result, SegmentClassIds& ids);

// The decoder above that does what `translator` does, when it holds Segment
// or SegmentFCN itself; nullptr for any other decoder registered in their
// place.
MapDecoder map_decoder_of(const Translator& translator);

}  // namespace ai
}  // namespace kestrom
