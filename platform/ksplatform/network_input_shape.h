// The input shape a network file declares, read from the file itself: OpenCV
// keeps the declared shape of an ONNX input to itself, and a Darknet or Caffe
// network declares its size in the text of its config.
#pragma once

#include <string>
#include <vector>

namespace ksplatform {

// The declared shape of the network's first input, NCHW; an entry of 0 is a
// size the network leaves open. Empty when the files declare none (or the
// format declares it nowhere, as a frozen TensorFlow graph).
std::vector<long long> declared_input_shape(const std::string& model, const std::string& config);

}  // namespace ksplatform
