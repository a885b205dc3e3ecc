// Part-affinity pose decoding: keypoint peaks from confidence maps, limbs
// scored along part-affinity fields, one Munkres matching per limb type and
// people as connected groups. Plain functions over raw floats; nothing here
// knows about GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "inference_result.h"

namespace kestrom {
namespace ai {

// The body model: 18 keypoints (index = confidence-map channel) and 17 links.
constexpr int32_t kPoseKeypointCount = 18;
constexpr int32_t kPoseLinkCount = 17;
constexpr int32_t kPosePafChannels = 42;
extern const char* const keypoints[kPoseKeypointCount];
// Per link: vertical (row) part-affinity channel, horizontal (column)
// channel, source part, sink part.
extern const int32_t topology[kPoseLinkCount][4];

// Fixed decoding parameters.
constexpr int32_t kPoseGrid = 56;  // rows and columns of every map
constexpr int32_t kPoseWindow = 5;
constexpr int32_t kPoseMaxPeaks = 20;
constexpr int32_t kPoseSamples = 7;
constexpr float kPoseLimbThreshold = 0.1f;
constexpr int32_t kPoseMaxPeople = 100;
// Floats one image's tensor must hold: 18 confidence maps, then 42
// part-affinity channels.
constexpr size_t kPoseTensorFloats =
    static_cast<size_t>(kPoseKeypointCount + kPosePafChannels) * kPoseGrid * kPoseGrid;

// (channels, other) pairs parsed from the "blob_size" property; entry 0
// gives the confidence maps, entry 1 the part-affinity channels.
using BlobSizes = std::vector<std::pair<int32_t, int32_t>>;

// What the element hands the decoder (its copy taken under the lock).
struct PoseSettings {
  float threshold = 0.2f;
  BlobSizes blob_sizes;
};

// True when `blob_sizes` describes the body model: two entries or more, the
// first with 18 maps.
bool pose_blob_sizes_usable(const BlobSizes& blob_sizes);

// Decodes the first image of `tensor` (`tensor_floats` floats) into one list
// of keypoint records, person after person, each followed by its limb records
// when `save_body_parts` is set. False, with `result` untouched, when the
// blob sizes or the tensor length do not fit the body model.
bool pose_translate_imeplement(const float* tensor, size_t tensor_floats,
                               const PoseSettings& element, Result& result, bool save_body_parts);

// The steps, exposed for the tests. Shapes are (channels, rows, columns) and
// every map is row-major. Peaks are stored max_count per part: `peaks` as
// (row, column, score * 10000) int32 triples, refined peaks as (row, column,
// score) floats with row and column as fractions of the map.
struct PoseShape {
  int32_t channels;
  int32_t rows;
  int32_t cols;
};

// Writes counts[c] and the first counts[c] triples of part c; other triples
// are left as they are.
void find_peaks(int32_t* counts,    // C
                int32_t* peaks,     // C x max_count x 3
                const float* cmap,  // C x H x W
                PoseShape cmap_shape, float threshold, int32_t window, int32_t max_count);

// C x max_count x 3; triples beyond the counts are 0.
std::vector<float> refine_peaks(const int32_t* counts,  // C
                                const int32_t* peaks,   // C x max_count x 3
                                const float* cmap,      // C x H x W
                                PoseShape cmap_shape, int32_t window, int32_t max_count);

// K x max_count x max_count: score of source peak a with sink peak b.
std::vector<float> paf_score_graph(const float* paf,  // P x H x W
                                   PoseShape paf_shape, const int32_t (*links)[4],
                                   int32_t link_count,          // K x 4
                                   const int32_t* counts,       // C
                                   const float* refined_peaks,  // C x max_count x 3
                                   int32_t num_samples, int32_t max_count);

// K x 2 x max_count: [k][0][a] = sink peak of source peak a, [k][1][b] =
// source peak of sink peak b, -1 where unmatched.
std::vector<int32_t> assignment(const float* score_graph,  // K x max_count x max_count
                                const int32_t (*links)[4], int32_t link_count,  // K x 4
                                const int32_t* counts,                          // C
                                float score_threshold, int32_t max_count);

// People as rows of part_count peak indices, -1 where the part is missing.
std::vector<std::vector<int32_t>> connect_parts(const int32_t* connections,  // K x 2 x max_count
                                                const int32_t (*links)[4], int32_t link_count,
                                                const int32_t* counts,  // C
                                                int32_t part_count, int32_t max_count,
                                                int32_t max_people);

}  // namespace ai
}  // namespace kestrom
