// A network on OpenCV DNN as ksinfer runs it: loaded and checked once, then
// run frame by frame into one tensor of its outputs. No OpenCV exception
// leaves these functions; failures come back as text.
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "infer_preprocess.h"

namespace ksplatform {

struct InferSettings {
  std::string model;
  std::string config;
  int width = 0;  // 0: the network's declared size
  int height = 0;
  double scale = 1.0 / 255;
  std::string mean = "0,0,0";
  std::string input_format = "RGB";
  std::string outputs;     // comma-separated; empty: the declared outputs
  int max_detections = 0;  // 0: detection outputs as the network gives them
};

// Bytes one frame may take in ksinfer's input blob or output tensor: the
// translators' budget for one frame's result.
uint64_t frame_budget_bytes();

struct InferNetwork {
  cv::dnn::Net net;
  Preprocess preprocess;
  std::vector<cv::String> outputs;
  // Their shapes at the chosen input size, as far as known before a frame
  // runs (empty entries where not), and whether `outputs` is the order the
  // file declares (else OpenCV's order of the unconnected outputs).
  std::vector<std::vector<int>> output_shapes;
  bool declared_order = false;
  int max_detections = 0;
  bool ran = false;  // a frame went through
  // Reused from frame to frame.
  cv::Mat scratch;
  cv::Mat blob;
  std::vector<cv::Mat> results;
};

// "1x18x13x13", or words saying the shape is not known yet when empty.
std::string shape_text(const std::vector<int>& shape);

// Reads and checks the network that `settings` name. On failure `error`
// names the file and the reason.
bool load_network(const InferSettings& settings, InferNetwork* network, std::string* error);

// Runs the network on `frame` (pixels in `format`); `network->results` then
// holds its outputs in the order of `network->outputs`.
bool run_network(InferNetwork* network, const cv::Mat& frame, GstVideoFormat format,
                 std::string* error);

// The outputs of the last run one after another, as 32-bit floats, each
// detection output padded to max_detections records when that is set.
size_t result_floats(const InferNetwork& network);
void copy_results(const InferNetwork& network, float* out);

}  // namespace ksplatform
