// What ksinfer itself adds per frame (conversion, blob, output copy) beside
// the network's forward pass in the same run: a 640x480 frame into the
// 416x416 YOLO example network.
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "infer_network.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Setup {
  ksplatform::InferNetwork network;
  cv::Mat frame;
  GstVideoFormat format;
  std::vector<float> tensor;
  double forward_seconds;
};

// The network loaded as ksinfer loads it and one forward pass made, so that
// the outputs exist; a frame of the given format with something in it.
bool set_up(GstVideoFormat format, int cv_type, Setup* s) {
  ksplatform::InferSettings settings;
  settings.model = std::string(KS_NETWORKS_DIR) + "/yolo_bright.onnx";
  settings.outputs = "yolo_52,yolo_26,yolo_13";
  std::string error;
  if (!ksplatform::load_network(settings, &s->network, &error)) return false;
  s->frame = cv::Mat(kHeight, kWidth, cv_type);
  cv::randu(s->frame, 0, 256);
  s->format = format;
  if (!ksplatform::run_network(&s->network, s->frame, format, &error)) return false;
  s->tensor.resize(ksplatform::result_floats(s->network));
  s->forward_seconds = ksbench::seconds_per_call(
      [&] {
        s->network.net.setInput(s->network.blob);
        s->network.net.forward(s->network.results, s->network.outputs);
      },
      3);
  return true;
}

// The element's own work of one frame: the blob from the frame, the outputs
// into the tensor buffer.
void own_work(Setup* s) {
  ksplatform::make_input_blob(s->frame, s->format, s->network.preprocess, &s->network.scratch,
                              &s->network.blob);
  ksplatform::copy_results(s->network, s->tensor.data());
  benchmark::DoNotOptimize(s->tensor.data());
}

// ksinfer's own work as a ratio to the network's forward pass.
void own_cost(benchmark::State& state, GstVideoFormat format, int cv_type) {
  Setup s;
  if (!set_up(format, cv_type, &s)) {
    state.SkipWithError("cannot load build/examples/networks/yolo_bright.onnx");
    return;
  }
  ksbench::run_with_ratio(state, s.forward_seconds, [&] { own_work(&s); });
}

// ksinfer's own work as a ratio to what OpenCV does anyway (blobFromImage
// straight from the frame's pixels) plus one copy of the frame and one of
// the outputs: at most 1 when the element adds no more than those copies.
void beyond_opencv(benchmark::State& state, GstVideoFormat format, int cv_type) {
  Setup s;
  if (!set_up(format, cv_type, &s)) {
    state.SkipWithError("cannot load build/examples/networks/yolo_bright.onnx");
    return;
  }
  cv::Mat colour(kHeight, kWidth, CV_8UC3);
  cv::randu(colour, 0, 256);
  cv::Mat blob;
  const ksplatform::Preprocess& p = s.network.preprocess;
  const double opencv = ksbench::seconds_per_call(
      [&] { cv::dnn::blobFromImage(colour, blob, p.scale, p.size, p.mean, false, false, CV_32F); });
  const double copies =
      ksbench::memcpy_seconds(s.frame.data, s.frame.total() * s.frame.elemSize()) +
      ksbench::memcpy_seconds(s.tensor.data(), s.tensor.size() * sizeof(float));
  ksbench::run_with_ratio(state, opencv + copies, [&] { own_work(&s); });
}

void BM_OwnCostVsForward_RGB(benchmark::State& state) {
  own_cost(state, GST_VIDEO_FORMAT_RGB, CV_8UC3);
}
void BM_OwnCostVsForward_BGRx(benchmark::State& state) {
  own_cost(state, GST_VIDEO_FORMAT_BGRx, CV_8UC4);
}
void BM_OwnCostVsBlobAndCopies_RGB(benchmark::State& state) {
  beyond_opencv(state, GST_VIDEO_FORMAT_RGB, CV_8UC3);
}
void BM_OwnCostVsBlobAndCopies_BGRx(benchmark::State& state) {
  beyond_opencv(state, GST_VIDEO_FORMAT_BGRx, CV_8UC4);
}

BENCHMARK(BM_OwnCostVsForward_RGB);
BENCHMARK(BM_OwnCostVsForward_BGRx);
BENCHMARK(BM_OwnCostVsBlobAndCopies_RGB);
BENCHMARK(BM_OwnCostVsBlobAndCopies_BGRx);

}  // namespace
