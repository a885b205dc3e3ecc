#include "pose_trans_impl.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "munkres.h"

namespace kestrom {
namespace ai {

// The position is the part number: it selects the heat map channel, appears in topology and
// becomes the obj_id of a keypoint.
const char* const keypoints[kPoseKeypointCount] = {
    "nose",           "left_eye",   "right_eye",   "left_ear",   "right_ear",   "left_shoulder",
    "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip",
    "right_hip",      "left_knee",  "right_knee",  "left_ankle", "right_ankle", "neck",
};

// Each row holds the field channel of the row component, that of the column component, the source
// part and the sink part. {0, 1, 15, 13} runs from left_ankle to left_knee. Channels skip some
// pairs, such as 8 and 9, so they cannot be computed from the link number.
const int32_t topology[kPoseLinkCount][4] = {
    {0, 1, 15, 13},   {2, 3, 13, 11},   {4, 5, 16, 14},  {6, 7, 14, 12},  {10, 11, 5, 7},
    {12, 13, 6, 8},   {14, 15, 7, 9},   {16, 17, 8, 10}, {20, 21, 0, 1},  {22, 23, 0, 2},
    {24, 25, 1, 3},   {26, 27, 2, 4},   {32, 33, 17, 0}, {34, 35, 17, 5}, {36, 37, 17, 6},
    {38, 39, 17, 11}, {40, 41, 17, 12},
};

namespace {

// Reflection without repeating the edge: -1 reads 1, S reads S - 2. Clamped
// for maps narrower than the window.
int32_t reflect(int32_t index, int32_t size) {
  if (index < 0) index = -index;
  if (index >= size) index = 2 * size - 2 - index;
  // With size 1, index 2 reflects to -2 and ends at 0.
  if (index < 0) index = 0;
  if (index >= size) index = size - 1;
  return index;
}

// v * 10000 truncated toward zero, saturating where int32 ends: a product
// outside the range must not reach the conversion.
int32_t peak_score(float v) {
  float scaled = v * 10000.0f;
  // INT32_MAX has no exact float form, so the upper test uses 2^31 with >=. The lower limit -2^31
  // is exact and still converts, hence the strict comparison.
  if (scaled >= 2147483648.0f) return INT32_MAX;
  if (scaled < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

// True when truncating `x` toward zero lands in 0 ... size - 1; NaN and
// infinities never do, so they are never converted.
bool truncates_into(float x, int32_t size) { return x > -1.0f && x < static_cast<float>(size); }

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// True when one of the 8 values at `p` is >= `threshold` (NaN never is):
// most of a map lies below the threshold and is passed over 8 at a time.
inline bool any_reaches(const float* p, const Floats4& threshold) {
  const Ints4 hits = (load4(p) >= threshold) | (load4(p + 4) >= threshold);
  uint64_t lanes[2];
  std::memcpy(lanes, &hits, sizeof lanes);
  return (lanes[0] | lanes[1]) != 0;
}

// Scans one row from column `from` to `to` (exclusive) and stores its peaks
// in scan order while `count` is below `max_count`.
void row_peaks(const float* plane, int32_t H, int32_t W, int32_t half, int32_t i, int32_t from,
               int32_t to, float threshold, int32_t* part_peaks, int32_t& count,
               int32_t max_count) {
  for (int32_t j = from; j < to && count < max_count; ++j) {
    const float v = plane[i * W + j];
    // Infinite values carry no position worth keeping; NaN fails too.
    if (!(v >= threshold) || !std::isfinite(v)) continue;
    bool is_peak = true;
    for (int32_t ii = std::max(0, i - half); is_peak && ii <= std::min(H - 1, i + half); ++ii) {
      for (int32_t jj = std::max(0, j - half); jj <= std::min(W - 1, j + half); ++jj) {
        if (plane[ii * W + jj] > v) {
          is_peak = false;
          break;
        }
      }
    }
    if (!is_peak) continue;
    int32_t* peak = part_peaks + count * 3;
    peak[0] = i;
    peak[1] = j;
    peak[2] = peak_score(v);
    ++count;
  }
}

}  // namespace

// The channel count of the first blob must match because the affinity fields are located right
// behind that many heat map planes.
bool pose_blob_sizes_usable(const BlobSizes& blob_sizes) {
  return blob_sizes.size() >= 2 && blob_sizes[0].first == kPoseKeypointCount;
}

void find_peaks(int32_t* counts, int32_t* peaks, const float* cmap, PoseShape cmap_shape,
                float threshold, int32_t window, int32_t max_count) {
  const int32_t H = cmap_shape.rows;
  const int32_t W = cmap_shape.cols;
  const int32_t half = window / 2;
  const Floats4 threshold4 = {threshold, threshold, threshold, threshold};
  for (int32_t c = 0; c < cmap_shape.channels; ++c) {
    const float* plane = cmap + static_cast<size_t>(c) * H * W;
    int32_t* part_peaks = peaks + static_cast<size_t>(c) * max_count * 3;
    int32_t count = 0;
    for (int32_t i = 0; i < H && count < max_count; ++i) {
      const float* row = plane + static_cast<size_t>(i) * W;
      int32_t j = 0;
      for (; j + 8 <= W && count < max_count; j += 8) {
        if (any_reaches(row + j, threshold4)) {
          row_peaks(plane, H, W, half, i, j, j + 8, threshold, part_peaks, count, max_count);
        }
      }
      row_peaks(plane, H, W, half, i, j, W, threshold, part_peaks, count, max_count);
    }
    counts[c] = count;
  }
}

// Replaces each peak position by the centre of mass of its window, normalised to the map size.
// Slots beyond counts[c] stay zero, so readers must respect the counts.
std::vector<float> refine_peaks(const int32_t* counts, const int32_t* peaks, const float* cmap,
                                PoseShape cmap_shape, int32_t window, int32_t max_count) {
  const int32_t H = cmap_shape.rows;
  const int32_t W = cmap_shape.cols;
  const int32_t half = window / 2;
  std::vector<float> refined(static_cast<size_t>(cmap_shape.channels) * max_count * 3, 0.0f);
  for (int32_t c = 0; c < cmap_shape.channels; ++c) {
    const float* plane = cmap + static_cast<size_t>(c) * H * W;
    for (int32_t p = 0; p < counts[c]; ++p) {
      const int32_t* peak = peaks + (static_cast<size_t>(c) * max_count + p) * 3;
      const int32_t r = peak[0];
      const int32_t q = peak[1];
      float sum_w = 0.0f;
      float sum_wi = 0.0f;
      float sum_wj = 0.0f;
      for (int32_t i = r - half; i <= r + half; ++i) {
        for (int32_t j = q - half; j <= q + half; ++j) {
          // Read reflected, weight unreflected: border peaks move outward.
          const float w = plane[reflect(i, H) * W + reflect(j, W)];
          sum_w += w;
          sum_wi += w * static_cast<float>(i);
          sum_wj += w * static_cast<float>(j);
        }
      }
      // The half addresses the pixel centre: row 1 of 4 becomes 1.5 / 4 = 0.375.
      float row = (static_cast<float>(r) + 0.5f) / static_cast<float>(H);
      float col = (static_cast<float>(q) + 0.5f) / static_cast<float>(W);
      // A window of zeros (threshold 0) or of mixed signs has no centre of
      // mass: the peak keeps its own pixel centre.
      if (sum_w > 0.0f && std::isfinite(sum_w)) {
        // Weights of mixed signs can still have a positive sum and put the centre outside the map;
        // paf_score_graph skips the samples that fall there.
        const float refined_row = (sum_wi / sum_w + 0.5f) / static_cast<float>(H);
        const float refined_col = (sum_wj / sum_w + 0.5f) / static_cast<float>(W);
        if (std::isfinite(refined_row) && std::isfinite(refined_col)) {
          row = refined_row;
          col = refined_col;
        }
      }
      float* out = refined.data() + (static_cast<size_t>(c) * max_count + p) * 3;
      out[0] = row;
      out[1] = col;
      // The score passes through the integer form, so it keeps four decimals at most, cut rather
      // than rounded.
      out[2] = static_cast<float>(peak[2]) / 10000.0f;
    }
  }
  return refined;
}

std::vector<float> paf_score_graph(const float* paf, PoseShape paf_shape, const int32_t (*links)[4],
                                   int32_t link_count, const int32_t* counts,
                                   const float* refined_peaks, int32_t num_samples,
                                   int32_t max_count) {
  const int32_t H = paf_shape.rows;
  const int32_t W = paf_shape.cols;
  const float Hf = static_cast<float>(H);
  const float Wf = static_cast<float>(W);
  const size_t plane_size = static_cast<size_t>(H) * W;
  std::vector<float> score_graph(static_cast<size_t>(link_count) * max_count * max_count, 0.0f);
  // The same float quotients the loop below would compute per sample.
  std::vector<float> progress(static_cast<size_t>(std::max(num_samples, 0)));
  for (int32_t t = 0; t < num_samples; ++t) {
    progress[t] = static_cast<float>(t) / static_cast<float>(num_samples);
  }
  for (int32_t k = 0; k < link_count; ++k) {
    const float* paf_row = paf + links[k][0] * plane_size;
    const float* paf_col = paf + links[k][1] * plane_size;
    const int32_t a = links[k][2];
    const int32_t b = links[k][3];
    float* scores = score_graph.data() + static_cast<size_t>(k) * max_count * max_count;
    for (int32_t ia = 0; ia < counts[a]; ++ia) {
      const float* peak_a = refined_peaks + (static_cast<size_t>(a) * max_count + ia) * 3;
      const float pa_row = Hf * peak_a[0];
      const float pa_col = Wf * peak_a[1];
      for (int32_t ib = 0; ib < counts[b]; ++ib) {
        const float* peak_b = refined_peaks + (static_cast<size_t>(b) * max_count + ib) * 3;
        const float d_row = Hf * peak_b[0] - pa_row;
        const float d_col = Wf * peak_b[1] - pa_col;
        // Float root; only the guard against zero length is added in double.
        const float length = static_cast<float>(
            static_cast<double>(std::sqrt(d_row * d_row + d_col * d_col)) + 0.000001);
        const float u_row = d_row / length;
        const float u_col = d_col / length;
        float sum = 0.0f;
        for (int32_t t = 0; t < num_samples; ++t) {
          const float s_row = pa_row + progress[t] * d_row;
          const float s_col = pa_col + progress[t] * d_col;
          if (!truncates_into(s_row, H) || !truncates_into(s_col, W)) continue;
          const size_t idx = static_cast<size_t>(static_cast<int32_t>(s_row)) * W +
                             static_cast<size_t>(static_cast<int32_t>(s_col));
          sum += paf_row[idx] * u_row + paf_col[idx] * u_col;
        }
        scores[ia * max_count + ib] = sum / static_cast<float>(num_samples);
      }
    }
  }
  return score_graph;
}

std::vector<int32_t> assignment(const float* score_graph, const int32_t (*links)[4],
                                int32_t link_count, const int32_t* counts, float score_threshold,
                                int32_t max_count) {
  std::vector<int32_t> connections(static_cast<size_t>(link_count) * 2 * max_count, -1);
  // Blocks up to the flat solver's size are solved in place in one flat
  // matrix; larger ones (only reachable through this interface) go through
  // the row-vector form.
  const bool flat = max_count <= kMunkresFlatMax;
  const size_t side = static_cast<size_t>(std::max(max_count, 0));
  std::vector<float> block(side * side, 0.0f);
  std::vector<int32_t> row_match(side, -1);
  CostMatrix cost;
  if (!flat) cost.assign(side, std::vector<float>(side));
  for (int32_t k = 0; k < link_count; ++k) {
    const float* scores = score_graph + static_cast<size_t>(k) * max_count * max_count;
    const int32_t nrows = counts[links[k][2]];
    const int32_t ncols = counts[links[k][3]];
    // The solver reads only this block. A non-finite score is no connection:
    // it costs more than any finite one in the block, so it cannot win over
    // a real limb, and it is never kept below.
    float worst = 0.0f;
    for (int32_t i = 0; i < nrows; ++i) {
      for (int32_t j = 0; j < ncols; ++j) {
        const float score = scores[i * max_count + j];
        if (std::isfinite(score)) worst = std::max(worst, -score);
      }
    }
    float no_connection = worst + 1.0f;
    if (!(no_connection > worst) || !std::isfinite(no_connection)) {
      no_connection = std::nextafter(worst, std::numeric_limits<float>::max());
    }
    for (int32_t i = 0; i < nrows; ++i) {
      for (int32_t j = 0; j < ncols; ++j) {
        const float score = scores[i * max_count + j];
        block[i * side + j] = std::isfinite(score) ? -score : no_connection;
      }
    }
    // A run cut short leaves a valid, possibly incomplete matching; it is
    // used as it stands.
    if (flat) {
      munkres_flat(block.data(), max_count, nrows, ncols, row_match.data());
    } else {
      for (int32_t i = 0; i < nrows; ++i) {
        std::copy(block.begin() + i * side, block.begin() + i * side + ncols, cost[i].begin());
      }
      PairGraph star_graph = make_pair_graph(nrows, ncols);
      munkres_algorithm(cost, star_graph, nrows, ncols);
      std::copy(star_graph.rows.begin(), star_graph.rows.end(), row_match.begin());
    }
    int32_t* sink_of = connections.data() + static_cast<size_t>(k) * 2 * max_count;
    int32_t* source_of = sink_of + max_count;
    for (int32_t ia = 0; ia < nrows; ++ia) {
      const int32_t ib = row_match[ia];
      if (ib < 0) continue;
      const float score = scores[ia * max_count + ib];
      if (std::isfinite(score) && score > score_threshold) {
        sink_of[ia] = ib;
        source_of[ib] = ia;
      }
    }
  }
  return connections;
}

std::vector<std::vector<int32_t>> connect_parts(const int32_t* connections,
                                                const int32_t (*links)[4], int32_t link_count,
                                                const int32_t* counts, int32_t part_count,
                                                int32_t max_count, int32_t max_people) {
  std::vector<std::vector<int32_t>> objects;
  std::vector<uint8_t> visited(static_cast<size_t>(part_count) * max_count, 0);
  std::vector<std::pair<int32_t, int32_t>> queue;  // FIFO: read from `head`
  std::vector<int32_t> person(static_cast<size_t>(part_count));
  for (int32_t c = 0; c < part_count; ++c) {
    for (int32_t i = 0; i < counts[c] && static_cast<int32_t>(objects.size()) < max_people; ++i) {
      // A start already taken by an earlier person would add nobody.
      if (visited[static_cast<size_t>(c) * max_count + i]) continue;
      std::fill(person.begin(), person.end(), -1);
      bool found_new = false;
      queue.clear();
      queue.emplace_back(c, i);
      for (size_t head = 0; head < queue.size(); ++head) {
        const int32_t part = queue[head].first;
        const int32_t peak = queue[head].second;
        uint8_t& seen = visited[static_cast<size_t>(part) * max_count + peak];
        if (seen) continue;
        seen = 1;
        found_new = true;
        person[part] = peak;
        for (int32_t k = 0; k < link_count; ++k) {
          const int32_t* sink_of = connections + static_cast<size_t>(k) * 2 * max_count;
          const int32_t* source_of = sink_of + max_count;
          if (links[k][2] == part && sink_of[peak] >= 0) {
            queue.emplace_back(links[k][3], sink_of[peak]);
          }
          if (links[k][3] == part && source_of[peak] >= 0) {
            queue.emplace_back(links[k][2], source_of[peak]);
          }
        }
      }
      if (found_new) objects.push_back(person);
    }
  }
  return objects;
}

bool pose_translate_imeplement(const float* tensor, size_t tensor_floats,
                               const PoseSettings& element, Result& result, bool save_body_parts) {
  if (tensor == nullptr || tensor_floats < kPoseTensorFloats ||
      !pose_blob_sizes_usable(element.blob_sizes)) {
    return false;
  }
  constexpr int32_t C = kPoseKeypointCount;
  constexpr int32_t M = kPoseMaxPeaks;
  const PoseShape cmap_shape{C, kPoseGrid, kPoseGrid};
  const PoseShape paf_shape{element.blob_sizes[1].first, kPoseGrid, kPoseGrid};
  const float* cmap = tensor;
  const float* paf = tensor + static_cast<size_t>(C) * kPoseGrid * kPoseGrid;

  DetectionBoxes& boxes = result.make_boxes();

  std::vector<int32_t> counts(C, 0);
  std::vector<int32_t> peaks(static_cast<size_t>(C) * M * 3, 0);
  find_peaks(counts.data(), peaks.data(), cmap, cmap_shape, element.threshold, kPoseWindow, M);
  const std::vector<float> refined =
      refine_peaks(counts.data(), peaks.data(), cmap, cmap_shape, kPoseWindow, M);
  const std::vector<float> score_graph = paf_score_graph(
      paf, paf_shape, topology, kPoseLinkCount, counts.data(), refined.data(), kPoseSamples, M);
  const std::vector<int32_t> connections = assignment(score_graph.data(), topology, kPoseLinkCount,
                                                      counts.data(), kPoseLimbThreshold, M);
  const std::vector<std::vector<int32_t>> objects = connect_parts(
      connections.data(), topology, kPoseLinkCount, counts.data(), C, M, kPoseMaxPeople);

  auto refined_at = [&](int32_t part, int32_t peak) {
    return refined.data() + (static_cast<size_t>(part) * M + peak) * 3;
  };
  std::vector<DetectionBoxResult> records;
  size_t record_count = 0;
  for (const std::vector<int32_t>& person : objects) {
    for (int32_t c = 0; c < C; ++c) record_count += person[c] >= 0 ? 1 : 0;
    if (!save_body_parts) continue;
    for (int32_t k = 0; k < kPoseLinkCount; ++k) {
      record_count += person[topology[k][2]] >= 0 && person[topology[k][3]] >= 0 ? 1 : 0;
    }
  }
  records.reserve(record_count);
  for (const std::vector<int32_t>& person : objects) {
    for (int32_t c = 0; c < C; ++c) {
      if (person[c] < 0) continue;
      const float* point = refined_at(c, person[c]);
      DetectionBoxResult keypoint;
      keypoint.obj_id = c;
      keypoint.obj_label = keypoints[c];
      keypoint.class_id = 0;
      keypoint.class_label = keypoints[c];
      keypoint.x1 = point[1];
      keypoint.y1 = point[0];
      keypoint.x2 = point[1];
      keypoint.y2 = point[0];
      keypoint.prob = point[2];
      keypoint.meta = "pose";
      records.push_back(std::move(keypoint));
    }
    if (!save_body_parts) continue;
    for (int32_t k = 0; k < kPoseLinkCount; ++k) {
      const int32_t source = person[topology[k][2]];
      const int32_t sink = person[topology[k][3]];
      if (source < 0 || sink < 0) continue;
      const float* from = refined_at(topology[k][2], source);
      const float* to = refined_at(topology[k][3], sink);
      DetectionBoxResult limb;
      limb.obj_id = C + k;
      limb.class_id = 0;
      limb.class_label = "pose";
      limb.x1 = from[1];
      limb.y1 = from[0];
      limb.x2 = to[1];
      limb.y2 = to[0];
      limb.prob = 1.0f;
      limb.meta = "pose";
      records.push_back(std::move(limb));
    }
  }
  boxes.push_back(std::move(records));
  return true;
}

}  // namespace ai
}  // namespace kestrom
