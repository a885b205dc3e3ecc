// The pose scenes of the examples, under the names the tests use.
#pragma once

#include "../../examples/pose_scene.h"

namespace kstest {

using Pixel = ksexamples::GridPoint;
using ksexamples::add_limb;
using ksexamples::add_peak;
constexpr int kGrid = ksexamples::kPoseGrid;
constexpr int kKeypoints = ksexamples::kPoseParts;
constexpr int kPafChannels = ksexamples::kPoseAffinityChannels;
constexpr size_t kPlane = ksexamples::kPosePlane;
using ksexamples::kPoseFloats;
using ksexamples::pose_keypoint_names;
using ksexamples::pose_links;
using ksexamples::pose_person;
using ksexamples::pose_tensor;
using ksexamples::two_people;

}  // namespace kstest
