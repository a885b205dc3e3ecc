// ONNX files are whatever a user points "model" at, and ksinfer reads them
// before OpenCV does to keep corrupt ones away from it: any bytes must be
// read without fault, inside their bounds and in time linear in their size,
// and what an accepted file declares must come from its own bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "onnx_model.h"

namespace {

bool within(const std::string& text, const uint8_t* data, size_t size) {
  if (text.empty()) return true;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  return bytes.find(text) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes: one read past them is a report.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);

  ksplatform::OnnxModel model;
  std::string error;
  const bool accepted = ksplatform::read_onnx_model(bytes.get(), size, &model, &error);
  ksfuzz::expect(accepted || !error.empty(), "a refusal gives its reason");
  if (!accepted) return 0;

  ksfuzz::expect(within(model.input.name, data, size), "the input's name is the file's");
  for (const ksplatform::OnnxValue& output : model.outputs) {
    ksfuzz::expect(within(output.name, data, size), "an output's name is the file's");
    for (long long d : output.dims) ksfuzz::expect(d >= 0, "dims are sizes or open");
  }
  ksplatform::OnnxModel again;
  ksfuzz::expect(ksplatform::read_onnx_model(bytes.get(), size, &again, &error) &&
                     again.outputs.size() == model.outputs.size() &&
                     again.input.dims == model.input.dims,
                 "the same bytes read the same");
  return 0;
}
