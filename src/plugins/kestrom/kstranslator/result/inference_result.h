// The records every translator fills and the metadata library stores on the
// frame. Coordinates in results are fractions of the frame, never pixels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrom {
namespace ai {

enum class ResultType : int32_t {
  None = 0,  // no payload
  Classification = 1,
  DetectionBox = 2,
  Segmentation = 3,
};

struct ClassificationResult {
  int32_t index = 0;
  std::string name;
  std::string label;
  float prob = 0.0f;
};

// One detection box, one pose keypoint (x1 == x2, y1 == y2) or one pose link
// (the segment from (x1, y1) to (x2, y2)).
struct DetectionBoxResult {
  int32_t obj_id = 0;
  std::string obj_label;
  int32_t class_id = 0;
  std::string class_label;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  float prob = 0.0f;
  std::string meta;
};

// One cell of a segmentation map.
struct SegmentResult {
  int32_t class_id = 0;
  std::string label;
};

using Classifications = std::vector<ClassificationResult>;              // one per image
using DetectionBoxes = std::vector<std::vector<DetectionBoxResult>>;    // per image
using Segments = std::vector<std::vector<std::vector<SegmentResult>>>;  // image, row, column

// A kind and the one list that belongs to it. The variant's alternative index
// equals the numeric kind, so the two cannot disagree when filled through
// the make_* functions.
struct Result {
  ResultType type = ResultType::None;
  std::variant<std::monostate, Classifications, DetectionBoxes, Segments> payload;

  // Set the kind and start its payload empty, discarding what was held.
  Classifications& make_classifications() {
    type = ResultType::Classification;
    return payload.emplace<Classifications>();
  }
  DetectionBoxes& make_boxes() {
    type = ResultType::DetectionBox;
    return payload.emplace<DetectionBoxes>();
  }
  Segments& make_segments() {
    type = ResultType::Segmentation;
    return payload.emplace<Segments>();
  }

  // The payload of the kind, or nullptr when the record holds another kind.
  const Classifications* classifications() const {
    return type == ResultType::Classification ? std::get_if<Classifications>(&payload) : nullptr;
  }
  const DetectionBoxes* boxes() const {
    return type == ResultType::DetectionBox ? std::get_if<DetectionBoxes>(&payload) : nullptr;
  }
  const Segments* segments() const {
    return type == ResultType::Segmentation ? std::get_if<Segments>(&payload) : nullptr;
  }
  Classifications* classifications() {
    return type == ResultType::Classification ? std::get_if<Classifications>(&payload) : nullptr;
  }
  DetectionBoxes* boxes() {
    return type == ResultType::DetectionBox ? std::get_if<DetectionBoxes>(&payload) : nullptr;
  }
  Segments* segments() {
    return type == ResultType::Segmentation ? std::get_if<Segments>(&payload) : nullptr;
  }

  // True when the kind is one of 1 to 3 and its payload is the one held.
  bool has_payload() const {
    return static_cast<int32_t>(type) >= 1 && static_cast<int32_t>(type) <= 3 &&
           payload.index() == static_cast<size_t>(type);
  }
};

enum class TranslateElemType : int32_t {
  Int = 0,
  Float = 1,
  String = 2,
};

// A named decoder parameter. Readers take the alternative they expect for the
// key without looking at `type`; the others read as zero or empty.
struct TranslateElem {
  TranslateElemType type = TranslateElemType::Int;
  int32_t int_value = 0;
  float float_value = 0.0f;
  std::string string_value;

  TranslateElem() = default;
  TranslateElem(int32_t v) : type(TranslateElemType::Int), int_value(v) {}
  TranslateElem(float v) : type(TranslateElemType::Float), float_value(v) {}
  TranslateElem(double v) : TranslateElem(static_cast<float>(v)) {}
  TranslateElem(std::string v) : type(TranslateElemType::String), string_value(std::move(v)) {}
  TranslateElem(const char* v) : TranslateElem(std::string(v ? v : "")) {}
};

// Optional named parameters of the registered decoders, keys ordered byte-wise.
struct TranslateInfo : std::map<std::string, TranslateElem> {
  using std::map<std::string, TranslateElem>::map;
};

// The alternative stored under `key`, or `fallback` when the key is absent.
inline int32_t info_int(const TranslateInfo& info, const std::string& key, int32_t fallback) {
  auto it = info.find(key);
  return it == info.end() ? fallback : it->second.int_value;
}
inline float info_float(const TranslateInfo& info, const std::string& key, float fallback) {
  auto it = info.find(key);
  return it == info.end() ? fallback : it->second.float_value;
}

}  // namespace ai
}  // namespace kestrom
