// Network files the ksinfer tests write themselves: ONNX bytes whose weights
// can be made to lie about their size, and a Caffe detector with
// OpenCV's DetectionOutput, which needs no weights at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kstest {

// One 1x1 convolution of a 1x3x8x8 input into 64 channels ("output"),
// its weight the initializer "w" of `dims` holding `raw` as raw_data, or,
// when `raw` is empty, `float_count` values of float_data.
struct ConvOnnx {
  std::vector<uint64_t> dims = {64, 3, 1, 1};
  std::string raw = std::string(64 * 3 * sizeof(float), '\0');
  size_t float_count = 0;
  bool external = false;  // the data said to lie in another file
};
std::string conv_onnx(const ConvOnnx& c);

// A graph whose output is a Constant node's tensor "c" of `dims` floats,
// holding `raw` as raw_data.
std::string constant_onnx(const std::vector<uint64_t>& dims, const std::string& raw);

// A detector over 1x3x96x128 (RGB, 0..1): one prior per 32x32 cell (12),
// class 1 "bright" scored by the mean red of the cell; DetectionOutput keeps
// up to `keep_top_k` of those above 0.5. Run with caffe_weights().
std::string cells_detector_prototxt(int keep_top_k);
std::string caffe_weights();

}  // namespace kstest
