/*
 * Finds a network's declared input shape by parsing the model or config file directly, with the
 * parser chosen by file-name suffix. ONNX bytes go through a small protobuf reader: next_field
 * splits a message into fields, and nested messages are walked as narrower views into the same
 * buffer, so that buffer must outlive the walk. Darknet and Caffe configs are scanned as plain
 * text. A file that cannot be read, or yields no shape, gives an empty vector rather than an
 * error.
 */
#include "network_input_shape.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace ksplatform {

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool read_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A length-delimited view into protobuf bytes; every read stays inside it.
struct Wire {
  const unsigned char* at;
  const unsigned char* end;
};

// Collects seven bits per byte, lowest group first, until a byte with a clear top bit: AC 02 gives
// 0x2C + (2 << 7) = 300. Fails when the view ends first or when ten bytes pass without a final
// one.
bool read_varint(Wire* w, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64 && w->at < w->end; shift += 7) {
    const unsigned char byte = *w->at++;
    *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// One field: its number, wire type, and for length-delimited fields the
// bytes (for varints the value).
struct Field {
  uint32_t number;
  uint32_t type;
  uint64_t value;
  Wire bytes;
};

// Splits off the next field and moves `w` past it; key 0x3A, for instance, is field 7 of type 2.
// The end of the view and malformed bytes both return false, so callers keep what they gathered up
// to there. `value` is set just for type 0 and `bytes` just for type 2, so callers must test the
// type before reading either.
bool next_field(Wire* w, Field* f) {
  uint64_t key = 0;
  if (w->at >= w->end || !read_varint(w, &key)) return false;
  f->number = static_cast<uint32_t>(key >> 3);
  f->type = static_cast<uint32_t>(key & 7);
  switch (f->type) {
    case 0:
      return read_varint(w, &f->value);
    case 1:
    case 5: {
      const size_t size = f->type == 1 ? 8 : 4;
      if (static_cast<size_t>(w->end - w->at) < size) return false;
      w->at += size;
      return true;
    }
    case 2: {
      uint64_t size = 0;
      // Comparing with the bytes left, before the pointer moves, keeps a huge length from running
      // past the view.
      if (!read_varint(w, &size) || size > static_cast<uint64_t>(w->end - w->at)) return false;
      f->bytes = {w->at, w->at + size};
      w->at += size;
      return true;
    }
    default:
      return false;  // groups do not occur in ONNX files
  }
}

std::string text_of(const Wire& w) { return std::string(w.at, w.end); }

// TensorShapeProto (dim = 1; Dimension: dim_value = 1, dim_param = 2).
std::vector<long long> onnx_shape(Wire shape) {
  std::vector<long long> dims;
  Field f;
  while (next_field(&shape, &f)) {
    if (f.number != 1 || f.type != 2) continue;
    long long value = 0;
    Wire dim = f.bytes;
    Field d;
    while (next_field(&dim, &d)) {
      if (d.number == 1 && d.type == 0) value = static_cast<long long>(d.value);
    }
    // A symbolic or absent size leaves 0, and a negative one is folded into it: 1, 3, "N", 640
    // becomes {1, 3, 0, 640}.
    dims.push_back(value > 0 ? value : 0);
  }
  return dims;
}

// ValueInfoProto (name = 1, type = 2) -> TypeProto (tensor_type = 1) ->
// Tensor (shape = 2).
bool onnx_value_info(Wire info, std::string* name, std::vector<long long>* dims) {
  Field f;
  while (next_field(&info, &f)) {
    if (f.type != 2) continue;
    if (f.number == 1) *name = text_of(f.bytes);
    if (f.number != 2) continue;
    Wire type = f.bytes;
    Field t;
    while (next_field(&type, &t)) {
      if (t.number != 1 || t.type != 2) continue;
      Wire tensor = t.bytes;
      Field s;
      while (next_field(&tensor, &s)) {
        if (s.number == 2 && s.type == 2) *dims = onnx_shape(s.bytes);
      }
    }
  }
  return true;
}

// ModelProto (graph = 7) -> GraphProto (initializer = 5, input = 11); the
// first input that is not also an initializer is the network's input.
std::vector<long long> onnx_input_shape(const std::string& bytes) {
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  Wire model{start, start + bytes.size()};
  Field f;
  while (next_field(&model, &f)) {
    if (f.number != 7 || f.type != 2) continue;
    // Names are gathered over the whole graph before an input is judged, since an initializer may
    // follow the input of the same name.
    std::set<std::string> initializers;
    std::vector<std::pair<std::string, std::vector<long long>>> inputs;
    Wire graph = f.bytes;
    Field g;
    while (next_field(&graph, &g)) {
      if (g.type != 2) continue;
      if (g.number == 5) {
        Wire tensor = g.bytes;
        Field t;
        while (next_field(&tensor, &t)) {
          if (t.number == 8 && t.type == 2) initializers.insert(text_of(t.bytes));
        }
      } else if (g.number == 11) {
        std::string name;
        std::vector<long long> dims;
        onnx_value_info(g.bytes, &name, &dims);
        inputs.emplace_back(name, dims);
      }
    }
    for (const auto& input : inputs) {
      if (initializers.count(input.first) == 0) return input.second;
    }
    return {};
  }
  return {};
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

// For an .onnx model `config` is ignored; otherwise the config's suffix decides. Suffixes are
// compared case-sensitively.
std::vector<long long> declared_input_shape(const std::string& model, const std::string& config) {
  std::string bytes;
  if (ends_with(model, ".onnx")) {
    return read_file(model, &bytes) ? onnx_input_shape(bytes) : std::vector<long long>();
  }
  if (config.empty() || !read_file(config, &bytes)) return {};
  if (ends_with(config, ".cfg")) return darknet_input_shape(bytes);
  if (ends_with(config, ".prototxt")) return caffe_input_shape(bytes);
  return {};
}

}  // namespace ksplatform
