#include "onnx_model.h"

#include <cstdint>
#include <set>
#include <utility>

namespace ksplatform {

namespace {

// A length-delimited view into protobuf bytes; every read stays inside it.
struct Wire {
  const unsigned char* at;
  const unsigned char* end;
  bool done() const { return at >= end; }
};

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
  uint32_t number = 0;
  uint32_t type = 0;
  uint64_t value = 0;
  Wire bytes{nullptr, nullptr};
};

// False when the bytes at `w` are no field (truncated, or a wire type ONNX
// never writes, such as groups).
bool next_field(Wire* w, Field* f) {
  uint64_t key = 0;
  if (!read_varint(w, &key) || (key >> 3) == 0) return false;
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
      if (!read_varint(w, &size) || size > static_cast<uint64_t>(w->end - w->at)) return false;
      f->bytes = {w->at, w->at + size};
      w->at += size;
      return true;
    }
    default:
      return false;
  }
}

bool malformed(std::string* error) {
  *error = "it is no well-formed ONNX (protobuf) file";
  return false;
}

std::string text_of(const Wire& w) { return std::string(w.at, w.end); }

// The number of varints in packed bytes; false when one is cut off.
bool count_varints(Wire w, uint64_t* count) {
  uint64_t value = 0;
  while (!w.done()) {
    if (!read_varint(&w, &value)) return false;
    ++*count;
  }
  return true;
}

// TensorShapeProto (dim = 1; Dimension: dim_value = 1, dim_param = 2).
bool read_shape(Wire shape, std::vector<long long>* dims) {
  dims->clear();
  Field f;
  while (!shape.done()) {
    if (!next_field(&shape, &f)) return false;
    if (f.number != 1 || f.type != 2) continue;
    long long value = 0;
    Wire dim = f.bytes;
    Field d;
    while (!dim.done()) {
      if (!next_field(&dim, &d)) return false;
      if (d.number == 1 && d.type == 0) value = static_cast<long long>(d.value);
    }
    dims->push_back(value > 0 ? value : 0);
  }
  return true;
}

// ValueInfoProto (name = 1, type = 2) -> TypeProto (tensor_type = 1) ->
// Tensor (shape = 2).
bool read_value_info(Wire info, OnnxValue* value) {
  Field f;
  while (!info.done()) {
    if (!next_field(&info, &f)) return false;
    if (f.type != 2) continue;
    if (f.number == 1) value->name = text_of(f.bytes);
    if (f.number != 2) continue;
    Wire type = f.bytes;
    Field t;
    while (!type.done()) {
      if (!next_field(&type, &t)) return false;
      if (t.number != 1 || t.type != 2) continue;
      Wire tensor = t.bytes;
      Field s;
      while (!tensor.done()) {
        if (!next_field(&tensor, &s)) return false;
        if (s.number == 2 && s.type == 2 && !read_shape(s.bytes, &value->dims)) return false;
      }
    }
  }
  return true;
}

// TensorProto.DataType: the bytes of one value in raw_data (0: unknown), and
// the typed field that holds the values otherwise, with how many of its
// entries one value takes.
struct DataType {
  uint64_t bytes;
  uint32_t field;
  uint64_t entries;
};

constexpr uint32_t kFloatData = 4, kInt32Data = 5, kStringData = 6, kInt64Data = 7,
                   kDoubleData = 10, kUint64Data = 11;

DataType data_type(uint64_t type) {
  switch (type) {
    case 1:  // FLOAT
      return {4, kFloatData, 1};
    case 2:   // UINT8
    case 3:   // INT8
    case 9:   // BOOL
    case 17:  // FLOAT8E4M3FN
    case 18:  // FLOAT8E4M3FNUZ
    case 19:  // FLOAT8E5M2
    case 20:  // FLOAT8E5M2FNUZ
      return {1, kInt32Data, 1};
    case 4:   // UINT16
    case 5:   // INT16
    case 10:  // FLOAT16
    case 16:  // BFLOAT16
      return {2, kInt32Data, 1};
    case 6:  // INT32
      return {4, kInt32Data, 1};
    case 7:  // INT64
      return {8, kInt64Data, 1};
    case 8:  // STRING: no raw form
      return {0, kStringData, 1};
    case 11:  // DOUBLE
      return {8, kDoubleData, 1};
    case 12:  // UINT32
      return {4, kUint64Data, 1};
    case 13:  // UINT64
      return {8, kUint64Data, 1};
    case 14:  // COMPLEX64
      return {8, kFloatData, 2};
    case 15:  // COMPLEX128
      return {16, kDoubleData, 2};
    default:
      return {0, 0, 0};
  }
}

// What a TensorProto says of itself.
struct TensorFacts {
  std::string name;
  std::vector<uint64_t> dims;
  uint64_t type = 0;
  uint64_t raw_bytes = 0;
  uint64_t entries[12] = {};  // entries of typed field n (n < 12)
  bool external = false;
};

bool read_tensor(Wire tensor, TensorFacts* t) {
  Field f;
  while (!tensor.done()) {
    if (!next_field(&tensor, &f)) return false;
    const uint32_t n = f.number;
    if (n == 1 && f.type == 0) {
      t->dims.push_back(f.value);
    } else if (n == 1 && f.type == 2) {
      Wire packed = f.bytes;
      uint64_t dim = 0;
      while (!packed.done()) {
        if (!read_varint(&packed, &dim)) return false;
        t->dims.push_back(dim);
      }
    } else if (n == 2 && f.type == 0) {
      t->type = f.value;
    } else if (n == 8 && f.type == 2) {
      t->name = text_of(f.bytes);
    } else if (n == 9 && f.type == 2) {
      t->raw_bytes = static_cast<uint64_t>(f.bytes.end - f.bytes.at);  // the last one counts
    } else if (n == 13 && f.type == 2) {
      t->external = true;
    } else if (n == 14 && f.type == 0) {
      t->external = f.value == 1;  // EXTERNAL
    } else if (n == kFloatData || n == kDoubleData) {
      const uint64_t size = n == kFloatData ? 4 : 8;
      if (f.type == (n == kFloatData ? 5u : 1u)) {
        ++t->entries[n];
      } else if (f.type == 2) {
        const uint64_t bytes = static_cast<uint64_t>(f.bytes.end - f.bytes.at);
        if (bytes % size != 0) return false;
        t->entries[n] += bytes / size;
      }
    } else if (n == kInt32Data || n == kInt64Data || n == kUint64Data) {
      if (f.type == 0) {
        ++t->entries[n];
      } else if (f.type == 2 && !count_varints(f.bytes, &t->entries[n])) {
        return false;
      }
    } else if (n == kStringData && f.type == 2) {
      ++t->entries[n];
    }
  }
  return true;
}

std::string tensor_label(const TensorFacts& t, const char* kind) {
  return std::string(kind) + " \"" + t.name + "\"";
}

// True when the tensor holds exactly the data its dims and type declare.
bool check_tensor(const TensorFacts& t, const char* kind, std::string* error) {
  const std::string label = tensor_label(t, kind);
  if (t.external) {
    *error = label + " keeps its data in an external file, which ksinfer does not read";
    return false;
  }
  uint64_t values = 1;
  for (uint64_t dim : t.dims) {
    if (static_cast<int64_t>(dim) < 0) {
      *error = label + " has a negative dim";
      return false;
    }
    if (dim != 0 && values > UINT64_MAX / dim) {
      *error = label + " declares more values than can be counted";
      return false;
    }
    values *= dim;
  }
  const DataType type = data_type(t.type);
  if (type.field == 0) {
    if (values == 0 && t.raw_bytes == 0) return true;
    *error = label + " has data type " + std::to_string(t.type) + ", which is none of ONNX's";
    return false;
  }
  // OpenCV reads raw_data when it is not empty, else the typed field.
  if (t.raw_bytes > 0 && type.bytes > 0) {
    if (values > UINT64_MAX / type.bytes || values * type.bytes != t.raw_bytes) {
      *error = label + " declares " + std::to_string(values) + " values of " +
               std::to_string(type.bytes) + " bytes but holds " + std::to_string(t.raw_bytes) +
               " bytes of data";
      return false;
    }
    return true;
  }
  const uint64_t held = t.entries[type.field];
  if (values > UINT64_MAX / type.entries || values * type.entries != held) {
    *error = label + " declares " + std::to_string(values) + " values but holds " +
             std::to_string(held / type.entries);
    return false;
  }
  return true;
}

bool check_tensor_bytes(Wire bytes, const char* kind, std::string* name, std::string* error) {
  TensorFacts facts;
  if (!read_tensor(bytes, &facts)) return malformed(error);
  if (name != nullptr) *name = facts.name;
  return check_tensor(facts, kind, error);
}

// NodeProto (attribute = 5) -> AttributeProto (t = 5, tensors = 10): the
// constants a node carries.
bool check_node(Wire node, std::string* error) {
  Field f;
  while (!node.done()) {
    if (!next_field(&node, &f)) return malformed(error);
    if (f.number != 5 || f.type != 2) continue;
    Wire attribute = f.bytes;
    Field a;
    while (!attribute.done()) {
      if (!next_field(&attribute, &a)) return malformed(error);
      if ((a.number == 5 || a.number == 10) && a.type == 2 &&
          !check_tensor_bytes(a.bytes, "constant", nullptr, error)) {
        return false;
      }
    }
  }
  return true;
}

// GraphProto (node = 1, initializer = 5, input = 11, output = 12).
bool read_graph(Wire graph, std::set<std::string>* initializers, std::vector<OnnxValue>* inputs,
                OnnxModel* model, std::string* error) {
  Field g;
  while (!graph.done()) {
    if (!next_field(&graph, &g)) return malformed(error);
    if (g.type != 2) continue;
    if (g.number == 1) {
      if (!check_node(g.bytes, error)) return false;
    } else if (g.number == 5) {
      std::string name;
      if (!check_tensor_bytes(g.bytes, "initializer", &name, error)) return false;
      initializers->insert(name);
    } else if (g.number == 11 || g.number == 12) {
      OnnxValue value;
      if (!read_value_info(g.bytes, &value)) return malformed(error);
      (g.number == 11 ? *inputs : model->outputs).push_back(std::move(value));
    }
  }
  return true;
}

}  // namespace

bool read_onnx_model(const unsigned char* data, size_t size, OnnxModel* model, std::string* error) {
  *model = OnnxModel();
  Wire bytes{data, data + size};
  std::set<std::string> initializers;
  std::vector<OnnxValue> inputs;
  Field f;
  // ModelProto (graph = 7); a repeated graph field merges into one.
  while (!bytes.done()) {
    if (!next_field(&bytes, &f)) return malformed(error);
    if (f.number == 7 && f.type == 2 &&
        !read_graph(f.bytes, &initializers, &inputs, model, error)) {
      return false;
    }
  }
  for (OnnxValue& input : inputs) {
    if (initializers.count(input.name) == 0) {
      model->input = std::move(input);
      break;
    }
  }
  return true;
}

}  // namespace ksplatform
