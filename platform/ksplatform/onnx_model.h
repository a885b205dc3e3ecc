// What ksinfer reads of an ONNX file itself, before OpenCV reads it: the
// declared input and outputs, and whether every stored tensor holds as much
// data as its dims say. OpenCV 4.6 trusts the dims and reads past the data
// of a tensor that holds less, so such a file must never reach it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ksplatform {

struct OnnxValue {
  std::string name;
  std::vector<long long> dims;  // an entry of 0 is a size left open
};

struct OnnxModel {
  // The first graph input that is no initializer; empty name when none.
  OnnxValue input;
  // The graph's outputs in the order the file declares them.
  std::vector<OnnxValue> outputs;
};

// Walks the protobuf bytes of an ONNX model. False, with the reason in
// `error`, when they are no well-formed protobuf message, or a tensor of the
// main graph (initializer or a node's constant) holds a count of values or
// bytes other than its dims and data type give, keeps its data in another
// file, or declares dims whose product overflows. Nested graphs (of If or
// Loop) are not walked.
bool read_onnx_model(const unsigned char* data, size_t size, OnnxModel* model, std::string* error);

}  // namespace ksplatform
