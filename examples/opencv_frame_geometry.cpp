// Wraps the frames of a real pipeline into OpenCV matrices without copying
// them, through libkstrans's frame bridge, and prints their geometry.
//
//   opencv_frame_geometry ["<pipeline ending in appsink name=sink>"]
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>

#include "gstopencvutils.h"

namespace {

// 638 pixels of BGR: GStreamer pads each row to 1916 bytes.
const char* kDefaultPipeline =
    "videotestsrc num-buffers=3 pattern=smpte ! "
    "video/x-raw,format=BGR,width=638,height=480,framerate=30/1 ! appsink name=sink";

// Prints one frame; false when it cannot be wrapped.
bool print_frame(int index, GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  int width = 0, height = 0, cv_type = 0;
  GError* err = nullptr;
  if (!gst_opencv_parse_cv_mat_params_from_caps(caps, &width, &height, &cv_type, &err)) {
    std::fprintf(stderr, "frame %d: %s\n", index, err->message);
    g_error_free(err);
    return false;
  }
  // The matrix borrows the buffer's pixels: it must not outlive the sample.
  cv::Mat mat;
  if (!gst_buffer_to_cv_mat(buffer, &width, &height, &cv_type, mat)) {
    std::fprintf(stderr, "frame %d: cannot wrap a %dx%d buffer of %zu bytes\n", index, width,
                 height, gst_buffer_get_size(buffer));
    return false;
  }
  std::printf(
      "frame %d: %d x %d, %d channel(s) of %zu byte(s), row step %zu bytes, "
      "%zu-byte buffer, pixels shared with the buffer: %s\n",
      index, mat.cols, mat.rows, mat.channels(), mat.elemSize1(), mat.step[0],
      gst_buffer_get_size(buffer), mat.data == gst_buffer_to_void_pointer(buffer) ? "yes" : "no");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const char* description = argc > 1 ? argv[1] : kDefaultPipeline;

  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &err);
  if (pipeline == nullptr || err != nullptr) {
    std::fprintf(stderr, "cannot build the pipeline: %s\n", err ? err->message : "unknown error");
    g_clear_error(&err);
    if (pipeline) gst_object_unref(pipeline);
    return 1;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (sink == nullptr || !GST_IS_APP_SINK(sink)) {
    std::fprintf(stderr, "the pipeline needs an appsink named \"sink\"\n");
    if (sink) gst_object_unref(sink);
    gst_object_unref(pipeline);
    return 1;
  }

  int status = 0;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "the pipeline does not start\n");
    status = 1;
  }
  int frames = 0;
  while (status == 0) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) break;  // end of stream or error
    if (!print_frame(frames++, sample)) status = 1;
    gst_sample_unref(sample);
  }
  if (status == 0 && frames == 0) {
    std::fprintf(stderr, "no frame arrived\n");
    status = 1;
  }

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  gst_deinit();
  return status;
}
