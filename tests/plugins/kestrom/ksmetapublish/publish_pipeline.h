// Pipelines around ksmetapublish for the tests: frames with regions of
// interest pushed through appsrc, bus messages collected at the end.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kstest {

struct BusReport {
  bool eos = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Warnings and errors whose text holds `part`.
  size_t warnings_with(const std::string& part) const;
  bool error_with(const std::string& part) const;
};

// Adds a region of interest with a "detection" parameter like the
// translators', box in fractions of a 640 × 480 frame.
void add_detection(GstBuffer* buffer, const char* label, double x_min, double y_min, double x_max,
                   double y_max, double confidence, int label_id);

// Sets `pipeline` playing and collects its warnings and errors until EOS, an
// error or `limit` passes; leaves it in NULL.
BusReport run_to_end(GstElement* pipeline, std::chrono::seconds limit = std::chrono::seconds(120));

// Collects warnings and errors of a playing pipeline into `report` until
// EOS, an error or `limit` passes.
void collect(GstElement* pipeline, std::chrono::seconds limit, BusReport* report);

// appsrc name=<source> ! ksmetapublish name=pub <properties> ! fakesink
class PublishPipeline {
 public:
  explicit PublishPipeline(const std::string& properties, const std::string& source = "camera");
  ~PublishPipeline();
  PublishPipeline(const PublishPipeline&) = delete;
  PublishPipeline& operator=(const PublishPipeline&) = delete;

  bool play();
  // Frame `n` (pts n / 30 s) with `rois` detections.
  bool push_frame(uint64_t n, int rois = 1);
  // Waits (bounded) for an error on the bus; what came until then is kept
  // for finish().
  bool wait_error();
  // End of stream, then what the bus said.
  BusReport finish(std::chrono::seconds limit = std::chrono::seconds(120));
  GstElement* publisher() const { return publisher_; }
  // Frames that have left ksmetapublish so far.
  size_t frames_out() const;
  // Waits (bounded) until `n` frames have left ksmetapublish.
  bool wait_frames_out(size_t n) const;

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  GstElement* publisher_ = nullptr;
  BusReport early_;
  std::shared_ptr<struct PublishFeed> feed_;
};

// The frame numbers of the messages, in arrival order; -1 for a message that
// is not a document of ours.
std::vector<int64_t> frame_numbers(const std::vector<std::string>& messages);

}  // namespace kstest
