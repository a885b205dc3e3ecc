// ksinfer: what a network is fed (checked against cv::dnn::blobFromImage on
// the same frame) and the settings and files it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "made_models.h"
#include "platform_test_support.h"

namespace {

const std::string networks_dir = KS_NETWORKS_DIR;

// Where a frame format keeps R, G and B.
struct FrameFormat {
  const char* name;
  int channels;
  int r, g, b;
};

// The numbers are byte offsets within a pixel, so xRGB starts at 1 to skip its padding byte. GRAY8
// points all three at its one byte, which turns grey into equal B, G and R.
const FrameFormat kFormats[] = {{"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},  {"RGBx", 4, 0, 1, 2},
                                {"BGRA", 4, 2, 1, 0}, {"xRGB", 4, 1, 2, 3}, {"ABGR", 4, 3, 2, 1},
                                {"GRAY8", 1, 0, 0, 0}};

// A format missing from the table throws, so a new preprocessing case with another frame format
// needs a row there first.
const FrameFormat& format_named(const std::string& name) {
  for (const FrameFormat& f : kFormats) {
    if (name == f.name) return f;
  }
  throw std::runtime_error("no frame format " + name);
}

// The frame's pixels as BGR, read by the test on its own.
cv::Mat frame_as_bgr(GstBuffer* frame, const FrameFormat& f, int width, int height) {
  GstMapInfo map;
  EXPECT_TRUE(gst_buffer_map(frame, &map, GST_MAP_READ));
  // GStreamer's default layout for these formats pads rows to a multiple of 4 bytes. A row of 30
  // RGB pixels takes 90 bytes and is padded to 92; the 64-pixel rows used here need no padding.
  const size_t stride = (width * f.channels + 3) / 4 * 4;
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guint8* p = map.data + y * stride + x * f.channels;
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[f.b], p[f.g], p[f.r]);
    }
  }
  gst_buffer_unmap(frame, &map);
  return bgr;
}

// Scale and mean are kept as text because they go into the element's description unchanged and are
// parsed separately for the reference, so both sides start from the same digits.
struct PreprocessCase {
  const char* frame_format;
  const char* network;  // identity_rgb or identity_gray
  const char* input_format;
  int width, height;  // of the network input; the frame is 64 × 48
  const char* scale;
  const char* mean;
};

// GoogleTest finds this by its name and uses it to print the parameter, in place of a dump of the
// struct's bytes.
void PrintTo(const PreprocessCase& c, std::ostream* os) {
  *os << c.frame_format << " into " << c.input_format << " " << c.width << "x" << c.height;
}

class KsInferPreprocess : public ::testing::TestWithParam<PreprocessCase> {};

TEST_P(KsInferPreprocess, NetworkGetsWhatBlobFromImageMakes) {
  constexpr int kWidth = 64, kHeight = 48;
  const PreprocessCase& c = GetParam();
  const std::string description = "ksinfer model=" + networks_dir + "/" + c.network +
                                  ".onnx width=" + std::to_string(c.width) +
                                  " height=" + std::to_string(c.height) + " scale=" + c.scale +
                                  " mean=" + c.mean + " input-format=" + c.input_format;
  GstHarness* h = gst_harness_new_parse(description.c_str());
  const std::string src = std::string("videotestsrc pattern=smpte ! capsfilter caps=video/x-raw,") +
                          "format=" + c.frame_format +
                          ",framerate=30/1,width=" + std::to_string(kWidth) +
                          ",height=" + std::to_string(kHeight);
  // FALSE keeps the source from waiting on the clock, so the frame arrives without real-time
  // pacing.
  gst_harness_add_src_parse(h, src.c_str(), FALSE);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  // Two buffers leave the element for one frame pushed in, the frame itself and then the network's
  // output. The order of the pulls matters, since nothing else here tells them apart.
  GstBuffer* frame = gst_harness_pull(h);
  GstBuffer* tensor = gst_harness_pull(h);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(tensor, nullptr);

  cv::Mat pixels = frame_as_bgr(frame, format_named(c.frame_format), kWidth, kHeight);
  const bool gray = std::string(c.input_format) == "GRAY";
  // Grey conversion comes before the blob is made, so that scaling and mean act on a single
  // channel, as the GRAY network expects.
  if (gray) cv::cvtColor(pixels, pixels, cv::COLOR_BGR2GRAY);
  cv::Scalar mean;
  std::vector<double> means;
  // strtod stops at a comma, which is then stepped over, or at the end of the text, which ends the
  // loop: "10,20,30" gives three values and "16" gives one. Channels without a value keep the zero
  // of the empty cv::Scalar.
  for (const char* at = c.mean; *at;) {
    char* end = nullptr;
    means.push_back(std::strtod(at, &end));
    at = *end == ',' ? end + 1 : end;
  }
  for (size_t i = 0; i < means.size(); ++i) mean[static_cast<int>(i)] = means[i];
  // The pixels are in BGR order, so red and blue are swapped only for an RGB network. The blob is
  // resized without cropping, and the mean is subtracted before the scale is applied.
  const cv::Mat expected =
      cv::dnn::blobFromImage(pixels, std::strtod(c.scale, nullptr), cv::Size(c.width, c.height),
                             mean, !gray && std::string(c.input_format) == "RGB", false, CV_32F);

  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(tensor, &map, GST_MAP_READ));
  ASSERT_EQ(map.size, expected.total() * sizeof(float));
  const float* got = reinterpret_cast<const float*>(map.data);
  const float* want = expected.ptr<float>();
  size_t differ = 0;
  for (size_t i = 0; i < expected.total(); ++i) {
    // The tolerance grows with the value: 1e-5 near zero, about 0.002 for a value of 200.
    // Differences are counted rather than asserted one by one, so a failure reports how much of
    // the tensor is wrong.
    if (std::fabs(got[i] - want[i]) > 1e-5f * (1 + std::fabs(want[i]))) ++differ;
  }
  EXPECT_EQ(differ, 0u) << "of " << expected.total() << " values";
  gst_buffer_unmap(tensor, &map);
  gst_buffer_unref(tensor);
  gst_buffer_unref(frame);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KsInferPreprocess,
    ::testing::Values(PreprocessCase{"RGB", "identity_rgb", "RGB", 64, 48, "0.00392156862745098",
                                     "0,0,0"},
                      PreprocessCase{"BGR", "identity_rgb", "RGB", 32, 24, "0.5", "10,20,30"},
                      PreprocessCase{"RGBx", "identity_rgb", "BGR", 40, 30, "1", "1,2,3"},
                      PreprocessCase{"xRGB", "identity_rgb", "RGB", 32, 24, "0.25", "104,117,123"},
                      PreprocessCase{"ABGR", "identity_rgb", "BGR", 64, 48, "2", "5,6,7"},
                      PreprocessCase{"GRAY8", "identity_rgb", "RGB", 32, 24, "1", "0,0,0"},
                      PreprocessCase{"BGRA", "identity_gray", "GRAY", 32, 24, "0.0078125", "16"},
                      PreprocessCase{"xRGB", "identity_gray", "GRAY", 64, 48, "1", "0"},
                      PreprocessCase{"RGB", "identity_gray", "GRAY", 16, 12, "1", "3"},
                      PreprocessCase{"GRAY8", "identity_gray", "GRAY", 128, 96, "1", "0"}),
    [](const ::testing::TestParamInfo<PreprocessCase>& test) {
      // Test names must be unique and free of punctuation. Frame format, input format and width,
      // as in "xRGB_GRAY_64", are enough for the cases above; a case differing only in height,
      // scale or mean would clash.
      return std::string(test.param.frame_format) + "_" + test.param.input_format + "_" +
             std::to_string(test.param.width);
    });

// Settings the change to PAUSED refuses, with what the error must say.
TEST(KsInfer, RefusesWhatItCannotRun) {
  const std::string ssd = networks_dir + "/ssd_ball.onnx";
  const std::string identity = networks_dir + "/identity_rgb.onnx";
  const kstest::TempFile corrupt("not a network at all", ".onnx");
  const kstest::TempFile caffe("weights", ".caffemodel");
  const kstest::TempFile darknet("weights", ".weights");
  const kstest::TempFile tensorflow("not a graph", ".pb");
  // Weights that hold other than their dims say: OpenCV would read past them.
  kstest::ConvOnnx short_weights, long_weights, lying_weights, counted_weights, external_weights,
      huge_weights;
  short_weights.raw = "abc";  // 3 bytes for 192 floats
  long_weights.raw.push_back('\0');
  lying_weights.dims = {uint64_t{1} << 29, 1, 1, 1};  // 2 GiB of floats in 16 bytes
  lying_weights.raw = std::string(16, '\0');
  counted_weights.raw.clear();
  counted_weights.float_count = 191;
  external_weights.external = true;
  huge_weights.dims = {uint64_t{1} << 40, uint64_t{1} << 40, 1, 1};
  const kstest::TempFile short_file(kstest::conv_onnx(short_weights), ".onnx");
  const kstest::TempFile long_file(kstest::conv_onnx(long_weights), ".onnx");
  const kstest::TempFile lying_file(kstest::conv_onnx(lying_weights), ".onnx");
  const kstest::TempFile counted_file(kstest::conv_onnx(counted_weights), ".onnx");
  const kstest::TempFile external_file(kstest::conv_onnx(external_weights), ".onnx");
  const kstest::TempFile huge_file(kstest::conv_onnx(huge_weights), ".onnx");
  const std::string whole = kstest::conv_onnx(kstest::ConvOnnx());
  const kstest::TempFile cut_file(whole.substr(0, whole.size() - 5), ".onnx");
  const kstest::TempFile constant_file(kstest::constant_onnx({2, 2}, "abc"), ".onnx");
  const std::string corrupt_says = "Cannot load network ";
  const struct {
    std::string properties;
    std::vector<std::string> says;
  } cases[] = {
      {"", {"No network: set model"}},
      {"model=/no/such/net.onnx", {"/no/such/net.onnx", "no such file"}},
      {"model=" + corrupt.path(), {"Cannot load network " + corrupt.path() + ": ", "onnx"}},
      {"model=" + tensorflow.path(), {"Cannot load network " + tensorflow.path() + ": "}},
      {"model=" + networks_dir, {"Cannot load network " + networks_dir}},
      {"model=" + caffe.path(), {caffe.path(), "needs its .prototxt file as config"}},
      {"model=" + darknet.path(), {darknet.path(), "needs its .cfg file as config"}},
      {"model=" + darknet.path() + " config=/no/such.cfg", {"/no/such.cfg", "no such file"}},
      {"model=" + ssd + " outputs=detection_out,nowhere", {ssd, "no layer named \"nowhere\""}},
      {"model=" + identity + " width=32 height=24 input-format=GRAY",
       {identity, "takes 3 input channels, input-format GRAY gives 1"}},
      {"model=" + networks_dir + "/identity_gray.onnx width=32 height=24 input-format=BGR",
       {"identity_gray.onnx takes 1 input channels, input-format BGR gives 3"}},
      {"model=" + identity, {identity, "declares no input size: set width and height"}},
      {"model=" + identity + " width=32", {identity, "declares no input size"}},
      {"model=" + ssd + " input-format=YUV", {"input-format \"YUV\" is none of RGB, BGR and GRAY"}},
      {"model=" + ssd + " mean=104;117", {"mean \"104;117\" is not"}},
      {"model=" + ssd + " mean=104,117",
       {"mean \"104,117\" gives 2 values, input-format RGB needs 3"}},
      {"model=" + ssd + " mean=1,2,3,4", {"mean \"1,2,3,4\" gives 4 values"}},
      {"model=" + networks_dir + "/identity_gray.onnx width=8 height=8 input-format=GRAY mean=16,0",
       {"gives 2 values, input-format GRAY needs 1"}},
      {"model=" + ssd + " width=64 height=48",
       {ssd, "takes a fixed input of 128x96 (width x height), not the 64x48"}},
      {"model=" + ssd + " height=48", {ssd, "fixed input of 128x96", "not the 128x48"}},
      {"model=" + identity + " width=16384 height=16384",
       {identity, "at 16384x16384 takes an input of 3221225472 bytes per frame",
        "more than the 1073741824 bytes a frame may take"}},
      {"model=" + short_file.path(),
       {corrupt_says + short_file.path(), "initializer \"w\" declares 192 values of 4 bytes",
        "holds 3 bytes"}},
      {"model=" + long_file.path(), {long_file.path(), "192 values of 4 bytes", "holds 769 bytes"}},
      {"model=" + lying_file.path(),
       {lying_file.path(), "declares 536870912 values of 4 bytes but holds 16 bytes"}},
      {"model=" + counted_file.path(), {counted_file.path(), "declares 192 values but holds 191"}},
      {"model=" + external_file.path(),
       {external_file.path(), "keeps its data in an external file"}},
      {"model=" + huge_file.path(), {huge_file.path(), "declares more values than can be counted"}},
      {"model=" + constant_file.path(),
       {constant_file.path(), "constant \"c\" declares 4 values of 4 bytes but holds 3 bytes"}},
      {"model=" + cut_file.path(),
       {corrupt_says + cut_file.path(), "no well-formed ONNX (protobuf) file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    const std::string error =
        kstest::pause_error("videotestsrc num-buffers=1 ! ksinfer " + c.properties + " ! fakesink");
    for (const std::string& text : c.says) EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

// The made convolution the corrupt files above are made from runs.
TEST(KsInfer, MadeConvolutionRuns) {
  const kstest::TempFile model(kstest::conv_onnx(kstest::ConvOnnx()), ".onnx");
  const kstest::PipelineOutcome outcome = kstest::run_pipeline(
      "videotestsrc num-buffers=2 ! ksinfer model=" + model.path() + " ! fakesink");
  EXPECT_TRUE(outcome.reached_eos) << outcome.error;
}

// A network that fails on a frame ends the stream with an error naming it.
TEST(KsInfer, FrameTheNetworkFailsOnEndsTheStream) {
  // OpenCV finds the detector's missing keep_top_k only when it runs.
  const kstest::TempFile config(kstest::cells_detector_prototxt(0), ".prototxt");
  const kstest::TempFile model(kstest::caffe_weights(), ".caffemodel");
  const kstest::PipelineOutcome outcome =
      kstest::run_pipeline("videotestsrc num-buffers=3 ! ksinfer model=" + model.path() +
                           " config=" + config.path() + " ! fakesink");
  EXPECT_FALSE(outcome.reached_eos);
  EXPECT_NE(outcome.error.find("Network " + model.path() + " failed on a frame: "),
            std::string::npos)
      << outcome.error;
}

// A Darknet network declares its input size in its .cfg: one 1x1 convolution
// averaging R, G and B, fed at the 32 × 24 the cfg names.
TEST(KsInfer, DarknetNetworkTakesItsSizeFromItsCfg) {
  const kstest::TempFile cfg(
      "[net]\nwidth=32\nheight=24\nchannels=3\n\n[convolutional]\nfilters=1\nsize=1\n"
      "stride=1\npad=0\nactivation=linear\n",
      ".cfg");
  // Header (version 0.2.0, images seen), then the bias and the three weights.
  std::string weights(4 * 3 + 8, '\0');
  weights[4] = 2;
  // The order is fixed by the format: the bias of the single filter, then one weight per input
  // channel. A bias of 0 and weights of a third make each output the mean of the three channels.
  const float values[] = {0.0f, 1.0f / 3, 1.0f / 3, 1.0f / 3};
  weights.append(reinterpret_cast<const char*>(values), sizeof(values));
  const kstest::TempFile model(weights, ".weights");

  // Neither width nor height is set, so the element has to take both from the cfg or refuse to
  // start, as it does for a network that declares no size.
  GstHarness* h =
      gst_harness_new_parse(("ksinfer model=" + model.path() + " config=" + cfg.path()).c_str());
  gst_harness_add_src_parse(
      h, "videotestsrc pattern=smpte ! capsfilter caps=video/x-raw,format=RGB,width=64,height=48",
      FALSE);
  ASSERT_EQ(gst_harness_push_from_src(h), GST_FLOW_OK);
  GstBuffer* frame = gst_harness_pull(h);
  GstBuffer* tensor = gst_harness_pull(h);
  ASSERT_NE(tensor, nullptr);
  const cv::Mat pixels = frame_as_bgr(frame, format_named("RGB"), 64, 48);
  // The factor 1/255 matches what the element applies when no scale is given. Red and blue need no
  // swap here because the network weighs all channels alike.
  const cv::Mat blob = cv::dnn::blobFromImage(pixels, 1.0 / 255, cv::Size(32, 24));
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(tensor, &map, GST_MAP_READ));
  ASSERT_EQ(map.size, 32u * 24u * sizeof(float));
  const float* got = reinterpret_cast<const float*>(map.data);
  const float* planes = blob.ptr<float>();
  for (int i = 0; i < 32 * 24; ++i) {
    // The blob holds one whole channel after another, each of 32 * 24 = 768 values, so output 5 is
    // the mean of entries 5, 773 and 1541.
    const float mean = (planes[i] + planes[32 * 24 + i] + planes[2 * 32 * 24 + i]) / 3;
    ASSERT_NEAR(got[i], mean, 1e-5) << "value " << i;
  }
  gst_buffer_unmap(tensor, &map);
  gst_buffer_unref(tensor);
  gst_buffer_unref(frame);
  gst_harness_teardown(h);
}

}  // namespace
