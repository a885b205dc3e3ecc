/*
 * Builds synthetic network outputs with known answers and gathers them into named sets of floats.
 * For most layouts one function describes the scene of a frame and a second encodes that same
 * description, so a test can decode the tensor and compare it with the scene. The results depend
 * on the frame number alone, with no randomness or changing state, so calls may come in any order.
 * The sets are assembled by calling an encoder once per frame and joining the results end to end.
 */
#include "example_tensors.h"

#include <cmath>

namespace ksexamples {

namespace {

constexpr int kSsdValues = 7;

void append(std::vector<float>* out, const std::vector<float>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

template <typename Tensor>
TensorSet tensor_set(const char* file, int frames, Tensor tensor) {
  // The size starts at 0 and is taken from the last tensor made, so every frame must yield the
  // same number of floats. Frame f then begins at f * tensor_floats.
  TensorSet set{file, 0, frames, {}};
  for (int f = 0; f < frames; ++f) {
    std::vector<float> t = tensor(f);
    set.tensor_floats = t.size();
    append(&set.floats, t);
  }
  return set;
}

}  // namespace

std::vector<Detection> ssd_scene(int frame) {
  // Wrapping keeps the moving boxes inside the picture: the person's x range reaches 0.54 to 0.72
  // at frame 11 and returns to 0.10 to 0.28 at frame 12.
  const float f = static_cast<float>(frame % kSsdFrames);
  return {
      {1, 0.96f, 0.10f + 0.04f * f, 0.30f, 0.28f + 0.04f * f, 0.85f},  // person walking right
      {3, 0.91f, 0.55f, 0.55f, 0.92f, 0.85f},                          // parked car
      {4, 0.87f, 0.62f - 0.03f * f, 0.18f, 0.77f - 0.03f * f, 0.38f},  // dog running left
      {2, 0.45f, 0.05f, 0.05f, 0.20f, 0.20f},                          // below the threshold
  };
}

std::vector<float> ssd_tensor(int frame) {
  std::vector<float> t(kSsdRecords * kSsdValues, 0.0f);
  for (int r = 0; r < kSsdRecords; ++r) t[r * kSsdValues] = -1.0f;  // no detection
  const std::vector<Detection> scene = ssd_scene(frame);
  // Scene entries fill the leading records in order, and the rest keep their -1 marker. The scene
  // must not exceed kSsdRecords, since nothing here checks it.
  for (size_t i = 0; i < scene.size(); ++i) {
    const Detection& d = scene[i];
    float* r = &t[i * kSsdValues];
    r[0] = 0.0f;
    r[1] = static_cast<float>(d.class_id);
    r[2] = d.confidence;
    r[3] = d.x1;
    r[4] = d.y1;
    r[5] = d.x2;
    r[6] = d.y2;
  }
  return t;
}

// Frames 0 to 3 give classes 1, 3, 0 and 2, so the winner changes with each frame.
int classifier_winner(int frame) { return (frame * 2 + 1) % kClassifierClasses; }
float classifier_score(int frame) { return 0.6f + 0.1f * static_cast<float>(frame % 4); }

std::vector<float> classifier_tensor(int frame) {
  // The losers share what the winner leaves, so the scores sum to about 1: frame 0 gives 0.6 and
  // four times 0.1.
  const float rest = (1.0f - classifier_score(frame)) / (kClassifierClasses - 1);
  std::vector<float> t(kClassifierClasses, rest);
  t[classifier_winner(frame)] = classifier_score(frame);
  return t;
}

std::vector<int> segment_classes(int frame) {
  std::vector<int> classes(kSegmentWidth * kSegmentHeight, 0);
  for (int y = 0; y < kSegmentHeight; ++y) {
    for (int x = 0; x < kSegmentWidth; ++x) {
      // Later tests override earlier ones, so the car covers both background and road. In frame 1
      // it fills columns 5 to 8 of rows 6 to 9.
      int c = 0;
      if (y < 4) c = 1;                                                        // sky
      if (y >= 8) c = 2;                                                       // road
      if (y >= 6 && y < 10 && x >= 2 + 3 * frame && x < 6 + 3 * frame) c = 3;  // car
      classes[y * kSegmentWidth + x] = c;
    }
  }
  return classes;
}

std::vector<float> segment_tensor(int frame) {
  std::vector<float> t;
  for (int c : segment_classes(frame)) t.push_back(static_cast<float>(c));
  return t;
}

std::vector<int> fcn_grid(int frame) {
  std::vector<int> grid(kFcnBlobWidth * kFcnBlobHeight, 0);
  for (int r = 0; r < kFcnBlobHeight; ++r) {
    for (int q = 0; q < kFcnBlobWidth; ++q) {
      int c = 0;
      // The dog is tested last and wins any overlap: in frame 3 the person spans columns 4 and 5,
      // but column 5 belongs to the dog in rows 3 and 4.
      if (r >= 1 && r < 5 && q >= 1 + frame && q < 3 + frame) c = 1;  // person
      if (r >= 3 && r < 5 && q >= 5 && q < 7) c = 2;                  // dog
      grid[r * kFcnBlobWidth + q] = c;
    }
  }
  return grid;
}

std::vector<float> fcn_tensor(int frame) {
  const std::vector<int> grid = fcn_grid(frame);
  const size_t plane = grid.size();
  // Losing scores below zero: the FCN decoder compares them all the same.
  std::vector<float> t(kFcnClasses * plane, -1.0f);
  // Planes follow one another by class, so the winner's number selects the plane. With 48 cells
  // per plane, cell 9 of class 1 is t[57].
  for (size_t i = 0; i < plane; ++i) t[static_cast<size_t>(grid[i]) * plane + i] = 2.0f;
  return t;
}

// The products in prob repeat the objectness and class scores that yolo_tensor writes; change both
// together.
std::vector<YoloObject> yolo_scene(int frame) {
  const float f = static_cast<float>(frame % kYoloFrames);
  return {
      {0, 0, 0.30f + 0.05f * f, 0.45f, 0.95f * 0.98f},  // person
      {1, 1, 0.70f, 0.70f - 0.04f * f, 0.9f * 0.95f},   // car
  };
}

std::vector<float> yolo_tensor(int frame) {
  constexpr int entries = kYoloClasses + 5;
  constexpr int cells = kYoloSide * kYoloSide;
  std::vector<float> t(3 * entries * cells, 0.0f);
  // Values are grouped by slot, then entry, then cell. With 7 entries and 169 cells, slot 1, entry
  // 4, cell 68 is index 1183 + 676 + 68 = 1927.
  auto at = [&](int slot, int entry, int cell) -> float& {
    return t[static_cast<size_t>(slot * cells * entries + entry * cells + cell)];
  };
  const float objectness[2] = {0.95f, 0.9f};
  const float class_score[2] = {0.98f, 0.95f};
  for (const YoloObject& o : yolo_scene(frame)) {
    // The whole part of the scaled centre picks the cell and the fraction is stored as the offset.
    // The person in frame 0 has gx 3.9 and gy 5.85, hence column 3, row 5, cell 68 and offsets 0.9
    // and 0.85.
    const float gx = o.cx * kYoloSide, gy = o.cy * kYoloSide;
    const int col = static_cast<int>(gx), row = static_cast<int>(gy);
    const int cell = row * kYoloSide + col;
    at(o.slot, 0, cell) = gx - static_cast<float>(col);
    at(o.slot, 1, cell) = gy - static_cast<float>(row);
    at(o.slot, 2, cell) = 0.0f;  // width = anchor width
    at(o.slot, 3, cell) = 0.0f;
    at(o.slot, 4, cell) = objectness[o.class_id];
    for (int c = 0; c < kYoloClasses; ++c) at(o.slot, 5 + c, cell) = 0.05f;
    at(o.slot, 5 + o.class_id, cell) = class_score[o.class_id];
  }
  return t;
}

// The order must match the part numbers in pose_links, which index this array. Being static, it
// outlives the returned reference.
const std::array<GridPoint, kPoseParts>& pose_keypoints() {
  // A person facing the camera: their left is the picture's right.
  static const std::array<GridPoint, kPoseParts> points = {{
      {12, 28},  // nose
      {11, 30},  // left_eye
      {11, 26},  // right_eye
      {12, 32},  // left_ear
      {12, 24},  // right_ear
      {18, 33},  // left_shoulder
      {18, 23},  // right_shoulder
      {25, 36},  // left_elbow
      {25, 20},  // right_elbow
      {31, 38},  // left_wrist
      {31, 18},  // right_wrist
      {32, 31},  // left_hip
      {32, 25},  // right_hip
      {41, 32},  // left_knee
      {41, 24},  // right_knee
      {50, 32},  // left_ankle
      {50, 24},  // right_ankle
      {17, 28},  // neck
  }};
  return points;
}

std::vector<float> pose_tensor() {
  constexpr int plane = kPoseGrid * kPoseGrid;
  std::vector<float> t(static_cast<size_t>((kPoseParts + kPoseAffinityChannels) * plane), 0.0f);
  const auto& points = pose_keypoints();
  for (int c = 0; c < kPoseParts; ++c)
    t[c * plane + points[c].row * kPoseGrid + points[c].col] = 0.9f;
  // Link channels count from here, after the 18 confidence planes. Channels that no link names
  // stay zero.
  float* affinity = &t[kPoseParts * plane];
  for (const auto& link : pose_links) {
    // The unit vector from source to sink on every cell the limb crosses,
    // between the cell centres where the decoder places the keypoints.
    const GridPoint a = points[link[2]], b = points[link[3]];
    const float dr = static_cast<float>(b.row - a.row), dc = static_cast<float>(b.col - a.col);
    // Linked keypoints must differ, or the divisions below have a zero length. Ankle (50, 32) to
    // knee (41, 32) gives length 9 and the vector (-1, 0).
    const float length = std::sqrt(dr * dr + dc * dc);
    // Samples lie less than an eighth of a cell apart, so the marked cells form an unbroken line.
    const int steps = static_cast<int>(length * 8) + 1;
    for (int s = 0; s <= steps; ++s) {
      const float p = static_cast<float>(s) / static_cast<float>(steps);
      const int row = static_cast<int>(static_cast<float>(a.row) + 0.5f + p * dr);
      const int col = static_cast<int>(static_cast<float>(a.col) + 0.5f + p * dc);
      affinity[link[0] * plane + row * kPoseGrid + col] = dr / length;
      affinity[link[1] * plane + row * kPoseGrid + col] = dc / length;
    }
  }
  return t;
}

// The argument selects the overload in pose_scene.h, which draws Gaussian peaks and wider limbs
// instead of single cells.
std::vector<float> pose_two_people_tensor() { return pose_tensor(two_people()); }

std::vector<float> yolo_three_objects_tensor() {
  struct Object {
    int blob;      // 0: 52 x 52, 1: 26 x 26, 2: 13 x 13
    int slot;      // anchor slot of the blob's mask
    int row, col;  // grid cell
    int class_id;
  };
  const int sides[3] = {52, 26, 13};
  const int entries = 85;
  const Object objects[] = {{1, 2, 8, 6, 0}, {2, 0, 9, 9, 2}, {0, 1, 20, 40, 16}};
  std::vector<float> tensor;
  for (int blob = 0; blob < 3; ++blob) {
    const size_t cells = static_cast<size_t>(sides[blob]) * sides[blob];
    std::vector<float> block(3 * entries * cells, 0.0f);
    for (const Object& o : objects) {
      if (o.blob != blob) continue;
      // Cell and slot offsets depend on the blob's own side: row 8, column 6 on the 26-wide grid
      // is cell 214.
      const size_t cell = static_cast<size_t>(o.row) * sides[blob] + o.col;
      float* slot = block.data() + o.slot * entries * cells;
      slot[0 * cells + cell] = 0.5f;  // centred in its cell, anchor size
      slot[1 * cells + cell] = 0.5f;
      slot[4 * cells + cell] = 0.98f;
      slot[(5 + o.class_id) * cells + cell] = 0.95f;
    }
    // Blobs must be joined in the order 52, 26, 13, giving 255 * (2704 + 676 + 169) = 904995
    // floats.
    append(&tensor, block);
  }
  return tensor;
}

std::vector<TensorSet> all_tensor_sets() {
  return {
      tensor_set("ssd.f32", kSsdFrames, ssd_tensor),
      tensor_set("classifier.f32", kClassifierFrames, classifier_tensor),
      tensor_set("segment.f32", kSegmentFrames, segment_tensor),
      tensor_set("fcn.f32", kFcnFrames, fcn_tensor),
      tensor_set("yolo.f32", kYoloFrames, yolo_tensor),
      tensor_set("pose.f32", 1, [](int) { return pose_tensor(); }),
      tensor_set("pose_two_people.f32", 1, [](int) { return pose_two_people_tensor(); }),
      tensor_set("yolo_three_objects.f32", 1, [](int) { return yolo_three_objects_tensor(); }),
  };
}

}  // namespace ksexamples
