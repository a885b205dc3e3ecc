// Registry of output decoders, found by model family and inference engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inference_result.h"
#include "kstrans_export.h"

namespace kestrom {
namespace ai {

enum class Topology : int32_t {
  Classifier = 1,
  Yolov3 = 2,
  SSD = 3,
  Segment = 4,
  FCN = 6,
};

enum class Engine : int32_t {
  Generic = 0,  // decoders that do not depend on the engine
  OpenVINO = 1,
  TensorRT = 2,
};

// A decoder: `blob` is the first byte of the output tensor, `dims` its shape
// as the caller states it, `labels` the class texts (index = class, may be
// empty), `info` optional named parameters. Fills `result`; true when valid.
// The decoder cannot see the tensor's length: the caller checks that the
// tensor holds what `dims` describes. A default-made Translator is empty.
using Translator = std::function<bool(const void* blob, const std::vector<int>& dims,
                                      const std::vector<std::string>& labels,
                                      const TranslateInfo& info, Result& result)>;

// Stores `fn` under the pair, replacing any earlier one. True once stored
// (false only when memory runs out).
KSTRANS_API bool registry_translator(Translator fn, const Topology& topology, const Engine& engine);

// A copy of the decoder registered for the pair, or an empty Translator.
KSTRANS_API Translator get_translator(const Topology& topology, const Engine& engine);

// Registers the built-in decoders (again, replacing other registrations of
// their pairs).
KSTRANS_API void init_supports();

}  // namespace ai
}  // namespace kestrom
