// Synthetic output of a part-affinity pose network: Gaussian peaks at each
// person's keypoints and unit vectors along each limb, on the 56 x 56 grid.
// The body model below is written out again on purpose: the tests compare
// the decoder's tables against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kstest {

constexpr int kGrid = 56;
constexpr int kKeypoints = 18;
constexpr int kPafChannels = 42;
constexpr size_t kPlane = static_cast<size_t>(kGrid) * kGrid;
constexpr size_t kPoseFloats = (kKeypoints + kPafChannels) * kPlane;

inline const char* const pose_keypoint_names[kKeypoints] = {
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

struct Pixel {
  int row;
  int col;
};

// A standing person whose leftmost keypoint is at column `col0`; index =
// part index.
inline std::vector<Pixel> pose_person(int col0) {
  const Pixel offsets[kKeypoints] = {{10, 5}, {8, 7},   {8, 3},  {9, 9},   {9, 1},  {17, 9},
                                     {17, 1}, {24, 10}, {24, 0}, {30, 10}, {30, 0}, {32, 8},
                                     {32, 2}, {41, 8},  {41, 2}, {50, 8},  {50, 2}, {16, 5}};
  std::vector<Pixel> person;
  for (const Pixel& p : offsets) person.push_back({p.row, col0 + p.col});
  return person;
}

// A Gaussian bump (sigma 1) of height `amplitude` on confidence map `part`.
inline void add_peak(std::vector<float>& tensor, int part, Pixel at, float amplitude) {
  float* plane = tensor.data() + part * kPlane;
  for (int r = std::max(0, at.row - 3); r <= std::min(kGrid - 1, at.row + 3); ++r) {
    for (int c = std::max(0, at.col - 3); c <= std::min(kGrid - 1, at.col + 3); ++c) {
      const float d2 =
          static_cast<float>((r - at.row) * (r - at.row) + (c - at.col) * (c - at.col));
      plane[r * kGrid + c] = std::max(plane[r * kGrid + c], amplitude * std::exp(-d2 / 2.0f));
    }
  }
}

// The unit vector from `from` to `to` on every pixel whose centre lies within
// one pixel of the segment between the two pixel centres.
inline void add_limb(std::vector<float>& tensor, int link, Pixel from, Pixel to) {
  float* vertical = tensor.data() + (kKeypoints + pose_links[link][0]) * kPlane;
  float* horizontal = tensor.data() + (kKeypoints + pose_links[link][1]) * kPlane;
  const float dr = static_cast<float>(to.row - from.row);
  const float dc = static_cast<float>(to.col - from.col);
  const float length = std::sqrt(dr * dr + dc * dc);
  for (int r = 0; r < kGrid; ++r) {
    for (int c = 0; c < kGrid; ++c) {
      const float pr = static_cast<float>(r - from.row);
      const float pc = static_cast<float>(c - from.col);
      const float t = std::clamp((pr * dr + pc * dc) / (length * length), 0.0f, 1.0f);
      const float er = pr - t * dr;
      const float ec = pc - t * dc;
      if (er * er + ec * ec <= 1.0f) {
        vertical[r * kGrid + c] = dr / length;
        horizontal[r * kGrid + c] = dc / length;
      }
    }
  }
}

// One image holding `people`, each with every keypoint and every limb.
inline std::vector<float> pose_tensor(const std::vector<std::vector<Pixel>>& people,
                                      float amplitude = 0.8f, bool limbs = true) {
  std::vector<float> tensor(kPoseFloats, 0.0f);
  for (const std::vector<Pixel>& person : people) {
    for (int part = 0; part < kKeypoints; ++part) add_peak(tensor, part, person[part], amplitude);
    if (!limbs) continue;
    for (int link = 0; link < 17; ++link) {
      add_limb(tensor, link, person[pose_links[link][2]], person[pose_links[link][3]]);
    }
  }
  return tensor;
}

// The two people of the tests: side by side, the left one first in scan order.
inline std::vector<std::vector<Pixel>> two_people() { return {pose_person(6), pose_person(34)}; }

}  // namespace kstest
