#include "publish_pipeline.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "mqtt_broker.h"

namespace kstest {

size_t BusReport::warnings_with(const std::string& part) const {
  size_t n = 0;
  for (const auto& w : warnings) n += w.find(part) != std::string::npos;
  return n;
}

bool BusReport::error_with(const std::string& part) const {
  for (const auto& e : errors) {
    if (e.find(part) != std::string::npos) return true;
  }
  return false;
}

void add_detection(GstBuffer* buffer, const char* label, double x_min, double y_min, double x_max,
                   double y_max, double confidence, int label_id) {
  GstVideoRegionOfInterestMeta* roi = gst_buffer_add_video_region_of_interest_meta(
      buffer, label, static_cast<guint>(x_min * 640), static_cast<guint>(y_min * 480),
      static_cast<guint>((x_max - x_min) * 640), static_cast<guint>((y_max - y_min) * 480));
  gst_video_region_of_interest_meta_add_param(
      roi, gst_structure_new("detection", "x_min", G_TYPE_DOUBLE, x_min, "y_min", G_TYPE_DOUBLE,
                             y_min, "x_max", G_TYPE_DOUBLE, x_max, "y_max", G_TYPE_DOUBLE, y_max,
                             "confidence", G_TYPE_DOUBLE, confidence, "label_id", G_TYPE_INT,
                             label_id, "label", G_TYPE_STRING, label, nullptr));
}

void collect(GstElement* pipeline, std::chrono::seconds limit, BusReport* report) {
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!report->eos) {
    // Past the deadline, only what is queued already.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(),
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    if (msg == nullptr) break;
    GError* err = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      report->eos = true;
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(msg, &err, &debug);
      report->errors.push_back(err->message);
    } else {
      gst_message_parse_warning(msg, &err, &debug);
      report->warnings.push_back(err->message);
    }
    if (err != nullptr) g_error_free(err);
    g_free(debug);
    const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
    gst_message_unref(msg);
    if (error) break;
  }
  gst_object_unref(bus);
}

BusReport run_to_end(GstElement* pipeline, std::chrono::seconds limit) {
  BusReport report;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    report.errors.push_back("could not set the pipeline playing");
  }
  collect(pipeline, limit, &report);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return report;
}

// The frames to make, handed from the test's thread to the streaming thread
// under a lock the thread sanitizer sees: a buffer the test filled itself
// would reach the element through appsrc's queue, whose GLib lock it cannot.
struct PublishFeed {
  std::deque<std::pair<uint64_t, int>> frames;  // number, regions
  size_t out = 0;                               // frames past ksmetapublish
};

namespace {

// One lock for every feed, itself never allocated: a pooled streaming thread
// meets a new feed only through GStreamer, so the feed's own memory is
// ordered for the tool only by a lock that existed before it.
std::mutex feed_lock;

GstPadProbeReturn make_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* feed = static_cast<PublishFeed*>(data);
  std::pair<uint64_t, int> frame;
  {
    std::lock_guard<std::mutex> hold(feed_lock);
    if (feed->frames.empty()) return GST_PAD_PROBE_OK;
    frame = feed->frames.front();
    feed->frames.pop_front();
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(frame.first, GST_SECOND, 30);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, 30);
  for (int i = 0; i < frame.second; ++i) {
    add_detection(buffer, "person", 0.1, 0.2, 0.3 + 0.01 * i, 0.4, 0.9, 0);
  }
  gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

}  // namespace

PublishPipeline::PublishPipeline(const std::string& properties, const std::string& source) {
  const std::string description =
      "appsrc name=" + source +
      " format=time caps=video/x-raw,format=GRAY8,width=4,height=4,framerate=30/1 max-bytes=0"
      " ! ksmetapublish name=pub " +
      properties + " ! fakesink sync=false";
  GError* err = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &err);
  if (err != nullptr) g_error_free(err);
  if (pipeline_ == nullptr) return;
  source_ = gst_bin_get_by_name(GST_BIN(pipeline_), source.c_str());
  publisher_ = gst_bin_get_by_name(GST_BIN(pipeline_), "pub");
  if (publisher_ == nullptr || source_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(feed_lock);
    feed_ = std::make_shared<PublishFeed>();
  }
  GstPad* made = gst_element_get_static_pad(source_, "src");
  // Plain pointers: the streaming thread reaches them only after a frame was
  // handed over under the feed's lock, and the pipeline stops before they go.
  gst_pad_add_probe(made, GST_PAD_PROBE_TYPE_BUFFER, make_frame, feed_.get(), nullptr);
  gst_object_unref(made);
  GstPad* src = gst_element_get_static_pad(publisher_, "src");
  gst_pad_add_probe(
      src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer feed) {
        std::lock_guard<std::mutex> hold(feed_lock);
        ++static_cast<PublishFeed*>(feed)->out;
        return GST_PAD_PROBE_OK;
      },
      feed_.get(), nullptr);
  gst_object_unref(src);
}

size_t PublishPipeline::frames_out() const {
  std::lock_guard<std::mutex> hold(feed_lock);
  return feed_->out;
}

bool PublishPipeline::wait_frames_out(size_t n) const {
  const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
  while (frames_out() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

PublishPipeline::~PublishPipeline() {
  if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
  {
    // After the streaming thread's last use, as the tool sees it.
    std::lock_guard<std::mutex> hold(feed_lock);
    feed_.reset();
  }
  if (source_ != nullptr) gst_object_unref(source_);
  if (publisher_ != nullptr) gst_object_unref(publisher_);
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

bool PublishPipeline::play() {
  return source_ != nullptr && publisher_ != nullptr &&
         gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool PublishPipeline::push_frame(uint64_t n, int rois) {
  {
    std::lock_guard<std::mutex> hold(feed_lock);
    feed_->frames.emplace_back(n, rois);
  }
  // A placeholder the streaming thread replaces with the frame.
  return gst_app_src_push_buffer(GST_APP_SRC(source_), gst_buffer_new()) == GST_FLOW_OK;
}

bool PublishPipeline::wait_error() {
  collect(pipeline_, std::chrono::duration_cast<std::chrono::seconds>(kBrokerWait), &early_);
  return !early_.errors.empty();
}

BusReport PublishPipeline::finish(std::chrono::seconds limit) {
  BusReport report = early_;
  if (report.errors.empty()) {
    // A pipeline that was never played starts here (and may fail to).
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      collect(pipeline_, std::chrono::seconds(0), &report);
      if (report.errors.empty()) report.errors.push_back("could not set the pipeline playing");
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      return report;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source_));
    collect(pipeline_, limit, &report);
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  return report;
}

std::vector<int64_t> frame_numbers(const std::vector<std::string>& messages) {
  std::vector<int64_t> frames;
  frames.reserve(messages.size());
  for (const auto& m : messages) {
    const auto doc = nlohmann::json::parse(m, nullptr, false);
    frames.push_back(doc.is_object() && doc.contains("frame") && doc["frame"].is_number_integer()
                         ? doc["frame"].get<int64_t>()
                         : -1);
  }
  return frames;
}

}  // namespace kstest
