// A result as GStreamer's own region-of-interest metas, so that any GstVideo
// reader (another element, an application in any language with GObject
// introspection) gets the results without our headers. The parameter
// structures and their fields are listed in docs/translators.md.
#pragma once

#include <gst/gst.h>

#include <cstddef>

#include "inference_result.h"
#include "segment_class_ids.h"

namespace kstrans {

// A frame's size in pixels; 0 x 0 when neither the frame nor the caps tell.
struct FrameSize {
  int width = 0;
  int height = 0;
};

// The frame's GstVideoMeta when it has one, else the width and height of the
// caps on `pad` (its current caps, as they arrived).
FrameSize frame_size_of(GstBuffer* frame, GstPad* pad);

// Most ROI metas one frame gets from one result: each takes a few hundred
// bytes, so a result near the per-frame budget must not multiply it.
constexpr size_t kMaxRoisPerResult = 65536;

// ROI metas one result gives: a box or a person each, one per image for
// classifications and maps (one per cell would be far too many).
size_t roi_count(const kestrom::ai::Result& result);

// Adds the result's ROI metas to `frame` (writable), numbered on from the
// ROI metas it already carries, so a buffer's ids run 0, 1, 2 ... Pixel
// rectangles are clamped to the frame; the parameters keep the result's own
// fractions. False, with nothing added, when the result has no payload or
// more than kMaxRoisPerResult ROIs. A map whose rows differ in length, or
// whose copy cannot be allocated, gets no ROI. `ids`, when given and made
// for the map (segment_class_ids.h), gives its classes without reading the
// cells: the metas are the same either way.
bool attach_roi_metas(GstBuffer* frame, FrameSize size, const kestrom::ai::Result& result,
                      const kestrom::ai::SegmentClassIds* ids = nullptr);

}  // namespace kstrans
