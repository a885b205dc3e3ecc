// Runs a pipeline that ends in an appsink and prints every inference result
// that the translators attached to the frames, read back through the
// metadata library's read-back API (gstksmeta_read.h).
//
//   read_results ["<pipeline ending in appsink name=sink>"]
//
// Without an argument it runs the SSD example on the example tensors; run it
// from the project folder after a build, with GST_PLUGIN_PATH=build/plugins.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "gstksmeta_read.h"

namespace {

const char* kDefaultPipeline =
    "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=640,height=480 ! "
    "kstensorinject location=build/examples/ssd.f32 tensor-size=1400 ! "
    "kstrans_ssd max_count=200 threshold=0.8 label=examples/labels/ssd.txt ! "
    "appsink name=sink sync=false";

void print_result(const kestrom::ai::Result& result) {
  if (const auto* classifications = result.classifications()) {
    for (size_t image = 0; image < classifications->size(); ++image) {
      const kestrom::ai::ClassificationResult& c = (*classifications)[image];
      std::printf("    image %zu: class \"%s\" score %.2f\n", image, c.label.c_str(), c.prob);
    }
  } else if (const auto* boxes = result.boxes()) {
    // Detections and pose keypoints alike; coordinates are fractions of the
    // frame, so multiply by its width and height for pixels.
    for (size_t image = 0; image < boxes->size(); ++image) {
      std::printf("    image %zu: %zu box(es)\n", image, (*boxes)[image].size());
      for (const kestrom::ai::DetectionBoxResult& b : (*boxes)[image]) {
        std::printf("      \"%s\" %.2f at (%.2f, %.2f) - (%.2f, %.2f)\n", b.obj_label.c_str(),
                    b.prob, b.x1, b.y1, b.x2, b.y2);
      }
    }
  } else if (const auto* segments = result.segments()) {
    // One class per cell; summed up here as cells per label.
    for (size_t image = 0; image < segments->size(); ++image) {
      const auto& rows = (*segments)[image];
      std::map<std::string, int> cells;
      for (const auto& row : rows) {
        for (const kestrom::ai::SegmentResult& cell : row) ++cells[cell.label];
      }
      std::printf("    image %zu: map of %zu x %zu cells:", image,
                  rows.empty() ? 0 : rows[0].size(), rows.size());
      for (const auto& [label, count] : cells) std::printf(" \"%s\" %d", label.c_str(), count);
      std::printf("\n");
    }
  }
}

// Prints what the frame carries. The results belong to the buffer: read
// them while the sample is held.
void print_frame(int index, GstBuffer* frame) {
  const guint count = ks_meta_result_count(frame);
  std::printf("frame %d: %u result(s)\n", index, count);
  for (guint i = 0; i < count; ++i) {
    const kestrom::ai::Result* result = ks_meta_result(frame, i);
    const char* element = ks_meta_result_element(frame, i);
    if (result == nullptr || element == nullptr) continue;
    std::printf("  from %s:\n", element);
    print_result(*result);
  }
}

// Called on the streaming thread for every frame that reaches the sink, so
// the results are read on the thread that attached them.
GstFlowReturn on_new_sample(GstAppSink* sink, gpointer frames) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_FLUSHING;
  print_frame((*static_cast<std::atomic<int>*>(frames))++, gst_sample_get_buffer(sample));
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Prints the warnings and errors posted on the bus until the stream ends
// (with `wait` 0: until none is left); false when there was an error.
bool watch_bus(GstElement* pipeline, GstClockTime wait) {
  const auto types = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
  GstBus* bus = gst_element_get_bus(pipeline);
  bool ok = true;
  while (GstMessage* message = gst_bus_timed_pop_filtered(bus, wait, types)) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_EOS) {
      GError* err = nullptr;
      if (type == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &err, nullptr);
      } else {
        gst_message_parse_warning(message, &err, nullptr);
      }
      std::fprintf(stderr, "%s from %s: %s\n", type == GST_MESSAGE_ERROR ? "error" : "warning",
                   GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), err->message);
      g_error_free(err);
    }
    gst_message_unref(message);
    if (type == GST_MESSAGE_ERROR) ok = false;
    if (type != GST_MESSAGE_WARNING) break;
  }
  gst_object_unref(bus);
  return ok;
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
  std::atomic<int> frames{0};
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &frames, nullptr);

  int status = 0;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "the pipeline does not start\n");
    watch_bus(pipeline, 0);
    status = 1;
  } else if (!watch_bus(pipeline, GST_CLOCK_TIME_NONE)) {
    status = 1;
  } else if (frames == 0) {
    std::fprintf(stderr, "no frame arrived\n");
    status = 1;
  }

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  gst_deinit();
  return status;
}
