// The class ids Segment and SegmentFCN make for the elements in the pass
// that writes their maps: with them, the metadata library reads back and the
// region-of-interest metas say exactly what they say from the records alone,
// on one worker and on four, for every kind of map and label.
#include <gst/video/gstvideometa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "roi_metas.h"
#include "same_segments.h"
#include "segment_decoders.h"
#include "segment_storage.h"
#include "trans_supports.h"
#include "worker_pool.h"

using namespace kestrom::ai;

namespace {

struct WorkerLimit {
  explicit WorkerLimit(unsigned limit) { kstrans::set_worker_limit(limit); }
  ~WorkerLimit() { kstrans::set_worker_limit(0); }
};

// Random floats in [0, scale), with NaNs among them.
std::vector<float> blob_of(size_t floats, float scale, uint32_t seed) {
  std::vector<float> blob(floats);
  uint32_t state = seed;
  for (float& v : blob) {
    state = state * 1664525u + 1013904223u;
    v = (state >> 24) % 32 == 0 ? NAN : static_cast<float>(state >> 8) / 16777216.0f * scale;
  }
  return blob;
}

bool same_cells(const Result& a, const Result& b) {
  const Segments* x = a.segments();
  const Segments* y = b.segments();
  return x != nullptr && y != nullptr && kstest::same_segments(*x, *y);
}

// What a segmentation ROI meta says, field by field.
struct MapRoi {
  gint id = 0;
  guint x = 0, y = 0, w = 0, h = 0;
  gint width = 0, height = 0, image = 0;
  std::vector<int32_t> class_ids;
  std::vector<gint> label_ids;
  std::vector<std::string> labels;

  bool operator==(const MapRoi& o) const {
    return id == o.id && x == o.x && y == o.y && w == o.w && h == o.h && width == o.width &&
           height == o.height && image == o.image && class_ids == o.class_ids &&
           label_ids == o.label_ids && labels == o.labels;
  }
};

std::vector<MapRoi> map_rois(GstBuffer* frame) {
  std::vector<MapRoi> rois;
  gpointer state = nullptr;
  while (GstMeta* meta = gst_buffer_iterate_meta_filtered(
             frame, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
    auto* roi = reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta);
    MapRoi seen;
    seen.id = roi->id;
    seen.x = roi->x, seen.y = roi->y, seen.w = roi->w, seen.h = roi->h;
    GstStructure* s = gst_video_region_of_interest_meta_get_param(roi, "segmentation");
    if (s != nullptr) {
      gst_structure_get_int(s, "width", &seen.width);
      gst_structure_get_int(s, "height", &seen.height);
      gst_structure_get_int(s, "image", &seen.image);
      const GValue* bytes = gst_structure_get_value(s, "class_ids");
      if (bytes != nullptr && G_VALUE_HOLDS(bytes, G_TYPE_BYTES)) {
        gsize size = 0;
        const auto* ids = static_cast<const int32_t*>(
            g_bytes_get_data(static_cast<GBytes*>(g_value_get_boxed(bytes)), &size));
        if (size > 0) seen.class_ids.assign(ids, ids + size / sizeof(int32_t));
      }
      const GValue* label_ids = gst_structure_get_value(s, "label_ids");
      const GValue* labels = gst_structure_get_value(s, "labels");
      for (guint i = 0; label_ids != nullptr && i < gst_value_array_get_size(label_ids); ++i) {
        seen.label_ids.push_back(g_value_get_int(gst_value_array_get_value(label_ids, i)));
      }
      for (guint i = 0; labels != nullptr && i < gst_value_array_get_size(labels); ++i) {
        seen.labels.push_back(g_value_get_string(gst_value_array_get_value(labels, i)));
      }
    }
    rois.push_back(seen);
  }
  return rois;
}

struct Case {
  const char* name;
  MapDecoder with_ids;
  Translator plain;
  std::vector<int> dims;
  size_t floats;
  float scale;  // 1 for scores; class indices below it otherwise
  bool makes_ids;
};

}  // namespace

// Labels of every length from none to past the short-string storage, and
// fewer labels than classes (decimals): read-back and ROI metas equal on
// both paths, frame after frame in kept storage.
TEST(MapClassIds, AttachedWithIdsReadsBackAsWithout) {
  std::vector<std::string> labels;
  for (size_t k = 0; k < 24; ++k) labels.push_back(std::string(k * 2, static_cast<char>('a' + k)));
  const std::vector<Case> cases = {
      {"scores, three images",
       segment_with_ids,
       Segment,
       {3, 7, 260, 259},
       size_t{3} * 7 * 260 * 259,
       1.0f,
       true},
      {"scores, small map", segment_with_ids, Segment, {1, 30, 12, 16}, 30u * 12 * 16, 1.0f, true},
      {"class indices",
       segment_with_ids,
       Segment,
       {2, 260, 259},
       size_t{2} * 260 * 259,
       40.0f,
       true},
      {"class indices past 16 bits",
       segment_with_ids,
       Segment,
       {1, 260, 259},
       260u * 259,
       70000.0f,
       false},
      {"empty map", segment_with_ids, Segment, {2, 3, 0, 16}, 0, 1.0f, false},
      {"fcn, two images",
       fcn_with_ids,
       SegmentFCN,
       {2, 3, 300, 260, 30, 13, 17},
       size_t{2} * 30 * 13 * 17,
       1.0f,
       true},
      {"fcn, a class or two per grid row",
       fcn_with_ids,
       SegmentFCN,
       {1, 3, 300, 260, 30, 3, 2},
       30u * 3 * 2,
       1.0f,
       true},
      {"fcn without planes", fcn_with_ids, SegmentFCN, {1, 3, 20, 30, 0, 4, 5}, 0, 1.0f, true},
      {"fcn, empty map", fcn_with_ids, SegmentFCN, {1, 3, 0, 30, 4, 4, 5}, 80, 1.0f, false},
      {"fcn beyond the budget",
       fcn_with_ids,
       SegmentFCN,
       {256, 3, 65536, 65536, 4, 4, 5},
       size_t{256} * 80,
       1.0f,
       false},
  };
  const kstrans::FrameSize size{640, 480};
  for (unsigned workers : {1u, 4u}) {
    WorkerLimit limit(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
      for (uint32_t seed : {1u, 2u}) {
        const std::vector<float> blob = blob_of(std::max<size_t>(c.floats, 1), c.scale, seed);
        const float* data = blob.data();
        Result plain, with;
        SegmentClassIds ids;
        const bool decoded = c.plain(data, c.dims, labels, {}, plain);
        ASSERT_EQ(c.with_ids(data, c.dims, labels, {}, with, ids), decoded);
        ASSERT_TRUE(same_cells(plain, with));
        ASSERT_EQ(has_class_ids(ids, with.segments()->size()), c.makes_ids);
        if (!decoded) {
          ASSERT_TRUE(ids.images.empty());
        }

        GstBuffer* given = gst_buffer_new();
        GstBuffer* read = gst_buffer_new();
        ASSERT_EQ(attach_inference_result(given, nullptr, with, {}, ids),
                  attach_inference_result(read, nullptr, plain, {}));
        if (decoded) {
          ASSERT_EQ(ks_meta_result_count(given), 1u);
          EXPECT_TRUE(same_cells(*ks_meta_result(given, 0), plain));
          EXPECT_TRUE(same_cells(*ks_meta_result(read, 0), plain));
        }
        ASSERT_EQ(kstrans::attach_roi_metas(given, size, with, &ids),
                  kstrans::attach_roi_metas(read, size, plain));
        const std::vector<MapRoi> from_ids = map_rois(given);
        EXPECT_EQ(from_ids.size(), with.segments()->size());
        EXPECT_TRUE(from_ids == map_rois(read));
        gst_buffer_unref(given);
        gst_buffer_unref(read);
        kstrans::keep_map_storage(plain);
        kstrans::keep_map_storage(with);
      }
    }
  }
}

// The elements' road: Segment and SegmentFCN as registered get their
// variants with ids; any other decoder in their place runs as it is.
TEST(MapClassIds, OnlyTheBuiltInMapDecodersHaveVariants) {
  EXPECT_EQ(map_decoder_of(Segment), &segment_with_ids);
  EXPECT_EQ(map_decoder_of(SegmentFCN), &fcn_with_ids);
  EXPECT_EQ(map_decoder_of(ClassifierTopology), nullptr);
  EXPECT_EQ(map_decoder_of(Translator()), nullptr);
  const Translator wrapped = [](const void* blob, const std::vector<int>& dims,
                                const std::vector<std::string>& labels, const TranslateInfo& info,
                                Result& result) {
    return Segment(blob, dims, labels, info, result);
  };
  EXPECT_EQ(map_decoder_of(wrapped), nullptr);
}
