// Stand-in for the platform's inference-metadata library: stores translator
// results on video frames.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <map>

#include "inference_result.h"
#include "segment_class_ids.h"

#define KSMETA_API __attribute__((visibility("default")))

// Stores a copy of `result` on `buffer`, tagged with the name of the element
// that owns `pad`. Several results on one buffer are kept in attach order.
// Returns non-zero when attached; 0 (and nothing attached) for a NULL or
// non-writable buffer or a result without a payload of kind 1 to 3.
// `options` is reserved; callers pass an empty map.
KSMETA_API int32_t attach_inference_result(GstBuffer* buffer, GstPad* pad,
                                           const kestrom::ai::Result& result,
                                           const std::map<int, int>& options);

// The same, for a segmentation map whose producer made `ids` beside it
// (segment_class_ids.h): when they cover the map, the library keeps them
// instead of reading the records again. They must describe the records
// exactly; ids that do not fit the map's shape are ignored and the records
// read as by the call above.
KSMETA_API int32_t attach_inference_result(GstBuffer* buffer, GstPad* pad,
                                           const kestrom::ai::Result& result,
                                           const std::map<int, int>& options,
                                           const kestrom::ai::SegmentClassIds& ids);
