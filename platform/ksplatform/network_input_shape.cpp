#include "network_input_shape.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace ksplatform {

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// In one read where the size is known: a model may be hundreds of megabytes.
bool read_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    in.seekg(0);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  }
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(&(*bytes)[0], size)) || size == 0;
}

// Darknet's [net] section: width=, height=, channels= (3 when absent).
std::vector<long long> darknet_input_shape(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool in_net = false;
  long long width = 0, height = 0, channels = 3;
  while (std::getline(in, line)) {
    // Dropping comments and blanks turns "width = 416 # px" into "width=416", so that keys compare
    // exactly.
    std::string compact;
    for (char c : line) {
      if (c == '#') break;
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    }
    if (compact.empty()) continue;
    if (compact[0] == '[') {
      if (in_net) break;
      in_net = compact == "[net]" || compact == "[network]";
      continue;
    }
    if (!in_net) continue;
    const size_t eq = compact.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = compact.substr(0, eq);
    const long long value = std::atoll(compact.c_str() + eq + 1);
    if (key == "width") width = value;
    if (key == "height") height = value;
    if (key == "channels") channels = value;
  }
  if (width <= 0 || height <= 0) return {};
  // The batch size is fixed at 1; a batch= line has no effect here.
  return {1, channels, height, width};
}

// Caffe's text: the first four "input_dim:" values, else the first four
// "dim:" values (input_shape or an Input layer's shape).
std::vector<long long> caffe_input_shape(const std::string& text) {
  for (const char* key : {"input_dim:", "dim:"}) {
    std::vector<long long> dims;
    const std::string k = key;
    for (size_t at = text.find(k); at != std::string::npos && dims.size() < 4;
         at = text.find(k, at + k.size())) {
      if (at > 0 &&
          (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) {
        continue;  // "input_dim:" while looking for "dim:"
      }
      // atoll skips the blanks before the number and stops after its digits, so "dim: 224 }" gives
      // 224.
      dims.push_back(std::atoll(text.c_str() + at + k.size()));
    }
    // With fewer than four values the next key is tried, starting from an empty list.
    if (dims.size() == 4) return dims;
  }
  return {};
}

}  // namespace

bool read_model_declaration(const std::string& model, const std::string& config,
                            ModelDeclaration* declaration, std::string* error) {
  *declaration = ModelDeclaration();
  std::string bytes;
  if (ends_with(model, ".onnx")) {
    if (!read_file(model, &bytes)) {
      *error = "cannot be read";
      return false;
    }
    OnnxModel onnx;
    if (!read_onnx_model(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &onnx,
                         error)) {
      return false;
    }
    declaration->input_shape = onnx.input.dims;
    declaration->fixed_size = true;
    declaration->outputs = std::move(onnx.outputs);
    return true;
  }
  if (config.empty() || !read_file(config, &bytes)) return true;
  if (ends_with(config, ".cfg")) declaration->input_shape = darknet_input_shape(bytes);
  if (ends_with(config, ".prototxt")) declaration->input_shape = caffe_input_shape(bytes);
  return true;
}

}  // namespace ksplatform
