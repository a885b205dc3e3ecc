// The body model of a part-affinity pose network and synthetic output of it:
// Gaussian peaks at each person's keypoints and unit vectors along each limb,
// on the 56 x 56 grid. The examples write it to files; the tests decode it and
// compare the decoder's own tables against the model written out here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace ksexamples {

// The fixed 56 × 56 grid: 18 confidence maps, then 42 part-affinity channels.
constexpr int kPoseGrid = 56;
constexpr int kPoseParts = 18;
constexpr int kPoseAffinityChannels = 42;
constexpr size_t kPosePlane = static_cast<size_t>(kPoseGrid) * kPoseGrid;
constexpr size_t kPoseFloats = (kPoseParts + kPoseAffinityChannels) * kPosePlane;

inline const char* const pose_keypoint_names[kPoseParts] = {
    "nose",           "left_eye",   "right_eye",   "left_ear",   "right_ear",   "left_shoulder",
    "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip",
    "right_hip",      "left_knee",  "right_knee",  "left_ankle", "right_ankle", "neck"};

// Vertical channel, horizontal channel, source part, sink part.
inline const int pose_links[17][4] = {
    {0, 1, 15, 13},   {2, 3, 13, 11},   {4, 5, 16, 14},  {6, 7, 14, 12},  {10, 11, 5, 7},
    {12, 13, 6, 8},   {14, 15, 7, 9},   {16, 17, 8, 10}, {20, 21, 0, 1},  {22, 23, 0, 2},
    {24, 25, 1, 3},   {26, 27, 2, 4},   {32, 33, 17, 0}, {34, 35, 17, 5}, {36, 37, 17, 6},
    {38, 39, 17, 11}, {40, 41, 17, 12},
};

struct GridPoint {
  int row;
  int col;
};

// A standing person whose leftmost keypoint is at column `col0`; index =
// part index.
inline std::vector<GridPoint> pose_person(int col0) {
  const GridPoint offsets[kPoseParts] = {{10, 5}, {8, 7},   {8, 3},  {9, 9},   {9, 1},  {17, 9},
                                         {17, 1}, {24, 10}, {24, 0}, {30, 10}, {30, 0}, {32, 8},
                                         {32, 2}, {41, 8},  {41, 2}, {50, 8},  {50, 2}, {16, 5}};
  std::vector<GridPoint> person;
  for (const GridPoint& p : offsets) person.push_back({p.row, col0 + p.col});
  return person;
}

// A Gaussian bump (sigma 1) of height `amplitude` on confidence map `part`.
inline void add_peak(std::vector<float>& tensor, int part, GridPoint at, float amplitude) {
  float* plane = tensor.data() + part * kPosePlane;
  for (int r = std::max(0, at.row - 3); r <= std::min(kPoseGrid - 1, at.row + 3); ++r) {
    for (int c = std::max(0, at.col - 3); c <= std::min(kPoseGrid - 1, at.col + 3); ++c) {
      const float d2 =
          static_cast<float>((r - at.row) * (r - at.row) + (c - at.col) * (c - at.col));
      plane[r * kPoseGrid + c] =
          std::max(plane[r * kPoseGrid + c], amplitude * std::exp(-d2 / 2.0f));
    }
  }
}

// The unit vector from `from` to `to` on every pixel whose centre lies within
// one pixel of the segment between the two pixel centres.
inline void add_limb(std::vector<float>& tensor, int link, GridPoint from, GridPoint to) {
  float* vertical = tensor.data() + (kPoseParts + pose_links[link][0]) * kPosePlane;
  float* horizontal = tensor.data() + (kPoseParts + pose_links[link][1]) * kPosePlane;
  const float dr = static_cast<float>(to.row - from.row);
  const float dc = static_cast<float>(to.col - from.col);
  const float length = std::sqrt(dr * dr + dc * dc);
  for (int r = 0; r < kPoseGrid; ++r) {
    for (int c = 0; c < kPoseGrid; ++c) {
      const float pr = static_cast<float>(r - from.row);
      const float pc = static_cast<float>(c - from.col);
      const float t = std::clamp((pr * dr + pc * dc) / (length * length), 0.0f, 1.0f);
      const float er = pr - t * dr;
      const float ec = pc - t * dc;
      if (er * er + ec * ec <= 1.0f) {
        vertical[r * kPoseGrid + c] = dr / length;
        horizontal[r * kPoseGrid + c] = dc / length;
      }
    }
  }
}

// One image holding `people`, each with every keypoint and every limb.
inline std::vector<float> pose_tensor(const std::vector<std::vector<GridPoint>>& people,
                                      float amplitude = 0.8f, bool limbs = true) {
  std::vector<float> tensor(kPoseFloats, 0.0f);
  for (const std::vector<GridPoint>& person : people) {
    for (int part = 0; part < kPoseParts; ++part) add_peak(tensor, part, person[part], amplitude);
    if (!limbs) continue;
    for (int link = 0; link < 17; ++link) {
      add_limb(tensor, link, person[pose_links[link][2]], person[pose_links[link][3]]);
    }
  }
  return tensor;
}

// The two people of the tests: side by side, the left one first in scan order.
inline std::vector<std::vector<GridPoint>> two_people() {
  return {pose_person(6), pose_person(34)};
}

}  // namespace ksexamples
