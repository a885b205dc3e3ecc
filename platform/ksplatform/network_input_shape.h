// What a network file declares of its input and outputs, read from the file
// itself: OpenCV keeps the declared shape of an ONNX input to itself, and a
// Darknet or Caffe network declares its size in the text of its config. An
// ONNX file is checked on the way (onnx_model.h).
#pragma once

#include <string>
#include <vector>

#include "onnx_model.h"

namespace ksplatform {

struct ModelDeclaration {
  // The declared shape of the network's first input, NCHW; an entry of 0 is
  // a size the network leaves open. Empty when the files declare none (or
  // the format declares it nowhere, as a frozen TensorFlow graph).
  std::vector<long long> input_shape;
  // The sizes in input_shape are the only ones the network runs at (ONNX);
  // a Darknet or Caffe config gives a default that other sizes may replace.
  bool fixed_size = false;
  // ONNX: the graph's outputs in the order the file declares them.
  std::vector<OnnxValue> outputs;
};

// False, with the reason in `error`, for an ONNX file that is unreadable or
// corrupt (read_onnx_model); a config that cannot be read declares nothing.
bool read_model_declaration(const std::string& model, const std::string& config,
                            ModelDeclaration* declaration, std::string* error);

}  // namespace ksplatform
