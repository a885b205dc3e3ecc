#include "infer_preprocess.h"

#include <cstdlib>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace ksplatform {

namespace {

// Where the colour channels of a frame format lie and in which order.
struct FrameLayout {
  int channels;    // 1, 3 or 4
  int first;       // index of the first colour channel (1 when alpha leads)
  bool rgb_order;  // R before B
};

FrameLayout layout_of(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_RGB:
      return {3, 0, true};
    case GST_VIDEO_FORMAT_BGR:
      return {3, 0, false};
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA:
      return {4, 0, true};
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA:
      return {4, 0, false};
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB:
      return {4, 1, true};
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_ABGR:
      return {4, 1, false};
    default:
      return {1, 0, true};
  }
}

}  // namespace

bool parse_input_format(const std::string& text, InputFormat* format) {
  if (text == "RGB") {
    *format = InputFormat::RGB;
  } else if (text == "BGR") {
    *format = InputFormat::BGR;
  } else if (text == "GRAY") {
    *format = InputFormat::GRAY;
  } else {
    return false;
  }
  return true;
}

int input_format_channels(InputFormat format) { return format == InputFormat::GRAY ? 1 : 3; }

bool parse_mean(const std::string& text, cv::Scalar* mean, int* count) {
  cv::Scalar values(0, 0, 0, 0);
  const char* at = text.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    values[i] = std::strtod(at, &end);
    if (end == at) return false;
    while (*end == ' ') ++end;
    if (*end == '\0') {
      *mean = values;
      if (count != nullptr) *count = i + 1;
      return true;
    }
    if (*end != ',') return false;
    at = end + 1;
  }
  return false;
}

int frame_cv_type(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_GRAY8:
      return CV_8UC1;
    case GST_VIDEO_FORMAT_RGB:
    case GST_VIDEO_FORMAT_BGR:
      return CV_8UC3;
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_RGBA:
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_ARGB:
    case GST_VIDEO_FORMAT_ABGR:
      return CV_8UC4;
    default:
      return -1;
  }
}

void make_input_blob(const cv::Mat& frame, GstVideoFormat frame_format, const Preprocess& p,
                     cv::Mat* scratch, cv::Mat* blob) {
  const FrameLayout layout = layout_of(frame_format);
  // Three colour channels in the frame's own order, or one grey channel:
  // the frame itself when it already is that, else one converted copy.
  const cv::Mat* pixels = &frame;
  bool rgb_order = layout.rgb_order;
  if (p.format == InputFormat::GRAY) {
    if (layout.channels == 3) {
      cv::cvtColor(frame, *scratch, rgb_order ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
      pixels = scratch;
    } else if (layout.channels == 4 && layout.first == 0) {
      cv::cvtColor(frame, *scratch, rgb_order ? cv::COLOR_RGBA2GRAY : cv::COLOR_BGRA2GRAY);
      pixels = scratch;
    } else if (layout.channels == 4) {
      // Padding first: the colour channels on their own, then grey.
      cv::Mat colour(frame.size(), CV_8UC3);
      const int from_to[] = {1, 0, 2, 1, 3, 2};
      cv::mixChannels(&frame, 1, &colour, 1, from_to, 3);
      cv::cvtColor(colour, *scratch, rgb_order ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
      pixels = scratch;
    }
  } else if (layout.channels == 1) {
    cv::cvtColor(frame, *scratch, cv::COLOR_GRAY2RGB);
    pixels = scratch;
    rgb_order = true;
  } else if (layout.channels == 4 && layout.first == 0) {
    cv::cvtColor(frame, *scratch, cv::COLOR_RGBA2RGB);  // drops the fourth byte
    pixels = scratch;
  } else if (layout.channels == 4) {
    scratch->create(frame.size(), CV_8UC3);
    const int from_to[] = {layout.first, 0, layout.first + 1, 1, layout.first + 2, 2};
    cv::mixChannels(&frame, 1, scratch, 1, from_to, 3);
    pixels = scratch;
  }
  const bool want_rgb = p.format == InputFormat::RGB;
  const bool swap = pixels->channels() == 3 && rgb_order != want_rgb;
  // With swapRB blobFromImage takes the mean in its output's order, as ours is.
  cv::dnn::blobFromImage(*pixels, *blob, p.scale, p.size, p.mean, swap, false, CV_32F);
}

}  // namespace ksplatform
