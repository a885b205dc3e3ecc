// Bridge between GStreamer raw video and OpenCV matrices: frame geometry and
// pixel format from caps, video format <-> OpenCV element type, and matrix
// headers over a buffer's pixels without copying them.
//
// Supported formats: GRAY8 (CV_8UC1); RGB, BGR (CV_8UC3); RGBx, BGRx, xRGB,
// xBGR, RGBA, BGRA, ARGB, ABGR (CV_8UC4); GRAY16_BE, GRAY16_LE (CV_16UC1).
//
// Functions taking a GError** report failures in GST_CORE_ERROR with the code
// GST_CORE_ERROR_NEGOTIATION (the GError** may be NULL) and leave their
// output arguments unwritten when they fail.
//
// A matrix header made here neither owns the pixels nor holds a reference on
// the buffer: it is valid only while the buffer lives and its memory stays
// where it is (plain system memory).
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <opencv2/core.hpp>

#include "kstrans_export.h"

// C linkage for all of them, so that components built against this interface
// link by the plain names; the matrix is still passed as a C++ reference.
extern "C" {

// Width and height from the caps' video info.
KSTRANS_API gboolean gst_width_height_from_caps(const GstCaps* caps, int* width, int* height,
                                                GError** err);

// OpenCV element type of the caps' video format.
KSTRANS_API gboolean gst_cv_type_from_caps(const GstCaps* caps, int* cv_type, GError** err);

// Width, height and OpenCV element type from caps.
KSTRANS_API gboolean gst_opencv_parse_cv_mat_params_from_caps(const GstCaps* caps, int* width,
                                                              int* height, int* cv_type,
                                                              GError** err);

// Width, height and OpenCV element type from video info; nothing is written
// unless the format is supported.
KSTRANS_API gboolean gst_opencv_cv_mat_params_from_video_info(const GstVideoInfo* info, int* width,
                                                              int* height, int* cv_type,
                                                              GError** err);

// OpenCV element type of a video format.
KSTRANS_API gboolean gst_opencv_cv_image_type_from_video_format(GstVideoFormat format, int* cv_type,
                                                                GError** err);

// New caps (owned by the caller) listing every format of the OpenCV element
// type, any size and frame rate; empty caps for any other type.
KSTRANS_API GstCaps* gst_opencv_caps_from_cv_image_type(int cv_type);

// The address of the buffer's memory, NULL when it cannot be mapped for
// reading. Valid like a matrix header (see above).
KSTRANS_API void* gst_buffer_to_void_pointer(GstBuffer* buffer);

// `mat` becomes a header over the frame's buffer, geometry and type from the
// frame's video info, rows packed. FALSE (`mat` unchanged) when the format is
// not supported, the buffer cannot be mapped for reading or is too small.
KSTRANS_API gboolean gst_videoframe_to_cv_mat(GstVideoFrame* frame, cv::Mat& mat);

// `mat` becomes a header of `height` rows and `width` columns of `cv_type`
// over the buffer. Rows are packed, except that 3-byte pixels (CV_8UC3) in a
// width that is not a multiple of 4 take rows rounded up to 4 bytes, as
// GStreamer lays them out. FALSE (`mat` unchanged) when an argument is NULL
// or out of range, the buffer cannot be mapped for reading, or it holds fewer
// than rows x row step bytes.
KSTRANS_API gboolean gst_buffer_to_cv_mat(GstBuffer* buffer, const int* width, const int* height,
                                          const int* cv_type, cv::Mat& mat);

// Geometry and format from the pad's current caps (or, without them, its
// answer to a caps query), then as gst_buffer_to_cv_mat. Failures are logged.
KSTRANS_API gboolean gst_pad_and_buffer_to_cv_mat(GstPad* pad, GstBuffer* buffer, cv::Mat& mat);

}  // extern "C"
