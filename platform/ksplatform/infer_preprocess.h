// From a video frame to a network's input blob: conversion to the channel
// order the network expects, bilinear resize, (pixel - mean) * scale, NCHW.
#pragma once

#include <gst/video/video.h>

#include <opencv2/core.hpp>
#include <string>

namespace ksplatform {

enum class InputFormat { RGB, BGR, GRAY };

// "RGB", "BGR" or "GRAY".
bool parse_input_format(const std::string& text, InputFormat* format);
int input_format_channels(InputFormat format);

// One to four comma-separated numbers ("104,117,123"); missing channels are
// 0. `count`, when given, receives how many there were.
bool parse_mean(const std::string& text, cv::Scalar* mean, int* count = nullptr);

struct Preprocess {
  cv::Size size;  // the network's input
  double scale = 1.0 / 255;
  cv::Scalar mean;  // in the network's channel order
  InputFormat format = InputFormat::RGB;
};

// The cv::Mat element type of a frame format ksinfer takes, -1 for others.
int frame_cv_type(GstVideoFormat format);

// Fills `blob` from `frame` (whose pixels are in `frame_format`), using
// `scratch` for the one conversion a frame may need.
void make_input_blob(const cv::Mat& frame, GstVideoFormat frame_format, const Preprocess& p,
                     cv::Mat* scratch, cv::Mat* blob);

}  // namespace ksplatform
