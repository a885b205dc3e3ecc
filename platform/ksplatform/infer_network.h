// A network on OpenCV DNN as ksinfer runs it: loaded and checked once, then
// run frame by frame into one tensor of its outputs. No OpenCV exception
// leaves these functions; failures come back as text.
#pragma once

#include <gst/video/video.h>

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
  std::string outputs;  // comma-separated; empty: the unconnected outputs
};

struct InferNetwork {
  cv::dnn::Net net;
  Preprocess preprocess;
  std::vector<cv::String> outputs;
  // Reused from frame to frame.
  cv::Mat scratch;
  cv::Mat blob;
  std::vector<cv::Mat> results;
};

// Reads and checks the network that `settings` name. On failure `error`
// names the file and the reason.
bool load_network(const InferSettings& settings, InferNetwork* network, std::string* error);

// Runs the network on `frame` (pixels in `format`); `network->results` then
// holds its outputs in the order of `network->outputs`.
bool run_network(InferNetwork* network, const cv::Mat& frame, GstVideoFormat format,
                 std::string* error);

// The outputs of the last run one after another, as 32-bit floats.
size_t result_floats(const InferNetwork& network);
void copy_results(const InferNetwork& network, float* out);

}  // namespace ksplatform
