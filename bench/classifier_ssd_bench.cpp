// The classification and SSD decoders at realistic sizes, each as a ratio to
// streaming the same tensor bytes with memcpy.
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "trans_supports.h"

namespace {

using kestrom::ai::Result;
using kestrom::ai::TranslateElem;
using kestrom::ai::TranslateInfo;
using Decoder = bool (*)(const void*, const std::vector<int>&, const std::vector<std::string>&,
                         const TranslateInfo&, Result&);

std::vector<std::string> numbered_labels(int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back("class " + std::to_string(i));
  return labels;
}

// One decode per iteration, a fresh Result each time as in the elements.
void run_decoder(benchmark::State& state, Decoder decode, const std::vector<float>& tensor,
                 const std::vector<int>& dims, const std::vector<std::string>& labels,
                 const TranslateInfo& info) {
  double baseline = ksbench::memcpy_seconds(tensor.data(), tensor.size() * sizeof(float));
  ksbench::run_with_ratio(state, baseline, [&] {
    Result result;
    decode(tensor.data(), dims, labels, info, result);
    benchmark::DoNotOptimize(result);
  });
}

// ImageNet-sized: 1000 classes, batch 8, softmax-like positive scores.
void BM_ClassifierTopology(benchmark::State& state) {
  const int batch = 8;
  const int classes = 1000;
  std::mt19937 random(1);
  std::uniform_real_distribution<float> score(0.0f, 0.002f);
  std::vector<float> tensor(static_cast<size_t>(batch) * classes);
  for (float& s : tensor) s = score(random);
  run_decoder(state, kestrom::ai::ClassifierTopology, tensor, {batch, classes},
              numbered_labels(classes), TranslateInfo());
}
BENCHMARK(BM_ClassifierTopology);

// A detection-output layer of 200 records per image, batch 4, one record in
// ten above the threshold.
void BM_SSDTopology(benchmark::State& state) {
  const int batch = 4;
  const int records = 200;
  std::mt19937 random(2);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> cls(1, 90);
  std::vector<float> tensor;
  for (int n = 0; n < batch; ++n) {
    for (int r = 0; r < records; ++r) {
      float confidence = r % 10 == 0 ? 0.5f + 0.5f * unit(random) : 0.45f * unit(random);
      float x = 0.8f * unit(random);
      float y = 0.8f * unit(random);
      tensor.insert(tensor.end(), {static_cast<float>(n), static_cast<float>(cls(random)),
                                   confidence, x, y, x + 0.2f, y + 0.2f});
    }
  }
  run_decoder(state, kestrom::ai::SSDTopology, tensor, {batch, 1, records, 7}, numbered_labels(91),
              {{"threshold", TranslateElem(0.5f)}});
}
BENCHMARK(BM_SSDTopology);

}  // namespace
