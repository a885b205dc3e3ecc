#include "made_models.h"

namespace kstest {

namespace {

// Protobuf wire format, as far as these files need it.
std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

std::string number(uint32_t field, uint64_t v) { return varint(uint64_t{field} << 3) + varint(v); }

std::string bytes(uint32_t field, const std::string& b) {
  return varint((uint64_t{field} << 3) | 2) + varint(b.size()) + b;
}

// ValueInfoProto of a float tensor of `dims`.
std::string value_info(const std::string& name, const std::vector<uint64_t>& dims) {
  std::string shape;
  for (uint64_t d : dims) shape += bytes(1, number(1, d));
  const std::string tensor = number(1, 1) + bytes(2, shape);
  return bytes(1, name) + bytes(2, bytes(1, tensor));
}

}  // namespace

std::string conv_onnx(const ConvOnnx& c) {
  std::string weight;
  for (uint64_t d : c.dims) weight += number(1, d);
  weight += number(2, 1) + bytes(8, "w");  // FLOAT
  if (!c.raw.empty()) weight += bytes(9, c.raw);
  if (c.raw.empty()) {
    const std::string zeros(c.float_count * sizeof(float), '\0');
    weight += bytes(4, zeros);  // packed float_data
  }
  if (c.external) weight += bytes(13, bytes(1, "location") + bytes(2, "w.bin")) + number(14, 1);

  const std::string kernel = bytes(1, "kernel_shape") + number(8, 1) + number(8, 1) + number(20, 7);
  const std::string node = bytes(1, "input") + bytes(1, "w") + bytes(2, "output") +
                           bytes(3, "conv") + bytes(4, "Conv") + bytes(5, kernel);
  const std::string graph = bytes(1, node) + bytes(2, "made") + bytes(5, weight) +
                            bytes(11, value_info("input", {1, 3, 8, 8})) +
                            bytes(12, value_info("output", {1, 64, 8, 8}));
  return number(1, 7) + bytes(8, number(2, 13)) + bytes(7, graph);
}

std::string constant_onnx(const std::vector<uint64_t>& dims, const std::string& raw) {
  std::string tensor;
  for (uint64_t d : dims) tensor += number(1, d);
  tensor += number(2, 1) + bytes(8, "c") + bytes(9, raw);
  const std::string value = bytes(1, "value") + bytes(5, tensor) + number(20, 4);  // TENSOR
  const std::string node =
      bytes(2, "output") + bytes(3, "c") + bytes(4, "Constant") + bytes(5, value);
  const std::string graph = bytes(1, node) + bytes(2, "made") +
                            bytes(11, value_info("input", {1, 3, 8, 8})) +
                            bytes(12, value_info("output", dims));
  return number(1, 7) + bytes(8, number(2, 13)) + bytes(7, graph);
}

std::string cells_detector_prototxt(int keep_top_k) {
  return R"(name: "cells"
input: "data"
input_shape { dim: 1 dim: 3 dim: 96 dim: 128 }
layer { name: "pool" type: "Pooling" bottom: "data" top: "pool"
  pooling_param { pool: AVE kernel_size: 32 stride: 32 } }
layer { name: "perm" type: "Permute" bottom: "pool" top: "perm"
  permute_param { order: 0 order: 2 order: 3 order: 1 } }
layer { name: "split" type: "Slice" bottom: "perm" top: "fg" top: "rest"
  slice_param { axis: 3 slice_point: 1 } }
layer { name: "bg" type: "Power" bottom: "fg" top: "bg" power_param { scale: -1 shift: 1 } }
layer { name: "conf_cells" type: "Concat" bottom: "bg" bottom: "fg" top: "conf_cells"
  concat_param { axis: 3 } }
layer { name: "conf" type: "Flatten" bottom: "conf_cells" top: "conf" }
layer { name: "loc_cells" type: "Concat" bottom: "fg" bottom: "fg" bottom: "fg" bottom: "fg"
  top: "loc_cells" concat_param { axis: 3 } }
layer { name: "loc_zero" type: "Power" bottom: "loc_cells" top: "loc_zero"
  power_param { scale: 0 } }
layer { name: "loc" type: "Flatten" bottom: "loc_zero" top: "loc" }
layer { name: "priors" type: "PriorBox" bottom: "pool" bottom: "data" top: "priors"
  prior_box_param { min_size: 32 clip: false
    variance: 0.1 variance: 0.1 variance: 0.2 variance: 0.2 } }
layer { name: "detection_out" type: "DetectionOutput" bottom: "loc" bottom: "conf"
  bottom: "priors" top: "detection_out"
  detection_output_param { num_classes: 2 share_location: true background_label_id: 0
    nms_param { nms_threshold: 0.45 top_k: 100 } code_type: CENTER_SIZE
    confidence_threshold: 0.5)" +
         (keep_top_k > 0 ? " keep_top_k: " + std::to_string(keep_top_k) : std::string()) + " } }\n";
}

std::string caffe_weights() { return bytes(1, "cells"); }

}  // namespace kstest
