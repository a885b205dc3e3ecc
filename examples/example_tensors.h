// The example scenes of every translator and their tensors, laid out as each
// translator reads them, plus the YOLO and pose demo tensors. make_example_tensors
// writes them all to files for kstensorinject; the end-to-end tests compare the
// decoded results with the scenes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pose_scene.h"

namespace ksexamples {

// A file of tensors: `frames` tensors of `tensor_floats` floats each.
struct TensorSet {
  std::string file;  // name in the examples build folder
  size_t tensor_floats;
  int frames;
  std::vector<float> floats;
};

// All example tensor files.
std::vector<TensorSet> all_tensor_sets();

// SSD: kstrans_ssd with its defaults (batch 1, 200 records of 7 floats,
// threshold 0.8) and labels/ssd.txt.
constexpr int kSsdFrames = 12;
constexpr int kSsdRecords = 200;
struct Detection {
  int class_id;
  float confidence;
  float x1, y1, x2, y2;
};
// What frame `frame` shows, including one detection below the threshold.
std::vector<Detection> ssd_scene(int frame);
std::vector<float> ssd_tensor(int frame);

// Classification: 5 classes (labels/classifier.txt); one winner per frame.
constexpr int kClassifierFrames = 4;
constexpr int kClassifierClasses = 5;
int classifier_winner(int frame);
float classifier_score(int frame);
std::vector<float> classifier_tensor(int frame);

// Segmentation with only_max_prob: one plane of class indices, 16 × 12
// (labels/segment.txt).
constexpr int kSegmentFrames = 4;
constexpr int kSegmentWidth = 16;
constexpr int kSegmentHeight = 12;
std::vector<int> segment_classes(int frame);  // row-major
std::vector<float> segment_tensor(int frame);

// FCN: 3 class planes of 8 × 6 scores, enlarged to the input size 64 × 48
// (labels/fcn.txt).
constexpr int kFcnFrames = 4;
constexpr int kFcnClasses = 3;
constexpr int kFcnBlobWidth = 8;
constexpr int kFcnBlobHeight = 6;
constexpr int kFcnInputWidth = 64;
constexpr int kFcnInputHeight = 48;
std::vector<int> fcn_grid(int frame);  // winning class per grid cell, row-major
std::vector<float> fcn_tensor(int frame);

// YOLOv3 without sigmoid: one 13 × 13 blob, mask (0,1,2), the three anchors
// below, 2 classes (labels/yolo.txt), input 416 × 416.
constexpr int kYoloFrames = 4;
constexpr int kYoloSide = 13;
constexpr int kYoloClasses = 2;
constexpr int kYoloInput = 416;
constexpr std::array<std::array<float, 2>, 3> kYoloAnchors = {{{120, 200}, {200, 120}, {150, 150}}};
struct YoloObject {
  int class_id;
  int slot;      // anchor slot 0 … 2
  float cx, cy;  // centre, fractions of the input
  float prob;    // objectness × class score
};
std::vector<YoloObject> yolo_scene(int frame);
std::vector<float> yolo_tensor(int frame);

// Pose: one standing person on the fixed grid of pose_scene.h, a single
// cell per keypoint.
const std::array<GridPoint, kPoseParts>& pose_keypoints();
std::vector<float> pose_tensor();
// Two people side by side as pose_scene.h draws them (two_people()).
std::vector<float> pose_two_people_tensor();

// YOLOv3 in kstrans_yolo's default layout (blobs 52, 26 and 13, three anchors
// each, 80 classes, raw scores) with a person, a car and a dog in it.
std::vector<float> yolo_three_objects_tensor();

}  // namespace ksexamples
