// The trained networks of the model hub (scripts/get-model.sh): each one's
// forward pass on this machine, and ksinfer's own work per frame (the blob
// from a 512x512 RGB frame, the outputs into the tensor buffer) as a ratio to
// that forward pass, both measured in the same run. The networks are read
// from $KS_HUB_DIR/models (default ${XDG_CACHE_HOME:-$HOME/.cache}/kestrom).
#include <glib.h>

#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "infer_network.h"

namespace {

constexpr int kSide = 512;

std::string models_dir() {
  if (const char* dir = g_getenv("KS_HUB_DIR")) return std::string(dir) + "/models";
  return std::string(g_get_user_cache_dir()) + "/kestrom/models";
}

struct Setup {
  ksplatform::InferNetwork network;
  cv::Mat frame;
  std::vector<float> tensor;
  double forward_seconds = 0;
};

bool set_up(const std::string& folder, Setup* s) {
  ksplatform::InferSettings settings;
  settings.model = models_dir() + "/" + folder + "/model.onnx";
  std::string error;
  if (!ksplatform::load_network(settings, &s->network, &error)) return false;
  s->frame = cv::Mat(kSide, kSide, CV_8UC3);
  cv::randu(s->frame, 0, 256);
  if (!ksplatform::run_network(&s->network, s->frame, GST_VIDEO_FORMAT_RGB, &error)) return false;
  s->tensor.resize(ksplatform::result_floats(s->network));
  s->forward_seconds = ksbench::seconds_per_call(
      [&] {
        s->network.net.setInput(s->network.blob);
        s->network.net.forward(s->network.results, s->network.outputs);
      },
      3, 1);
  return true;
}

// ksinfer's own work of one frame as a ratio to the network's forward pass;
// the counter baseline_us is the forward pass itself.
void own_cost(benchmark::State& state, const std::string& folder) {
  Setup s;
  if (!set_up(folder, &s)) {
    state.SkipWithError(("cannot load " + models_dir() + "/" + folder +
                         "/model.onnx: run bash scripts/test.sh --hub")
                            .c_str());
    return;
  }
  ksbench::run_with_ratio(state, s.forward_seconds, [&] {
    ksplatform::make_input_blob(s.frame, GST_VIDEO_FORMAT_RGB, s.network.preprocess,
                                &s.network.scratch, &s.network.blob);
    ksplatform::copy_results(s.network, s.tensor.data());
    benchmark::DoNotOptimize(s.tensor.data());
  });
}

void BM_OwnCostVsForward_ResNet18(benchmark::State& state) {
  own_cost(state, "timm__resnet18.a1_in1k");
}
void BM_OwnCostVsForward_ResNet18Dense(benchmark::State& state) {
  own_cost(state, "timm__resnet18.a1_in1k.dense");
}
void BM_OwnCostVsForward_DetrResNet50(benchmark::State& state) {
  own_cost(state, "facebook__detr-resnet-50");
}

BENCHMARK(BM_OwnCostVsForward_ResNet18);
BENCHMARK(BM_OwnCostVsForward_ResNet18Dense);
BENCHMARK(BM_OwnCostVsForward_DetrResNet50);

}  // namespace
