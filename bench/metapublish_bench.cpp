// ksmetapublish under load, against a mosquitto broker of the bench's own on
// the loopback interface: what the element costs the streaming thread per
// frame as a ratio to identity, and how many messages per second the
// publisher delivers (QoS 1, acknowledged) as a ratio to 1,000 per second,
// with the growth of the resident memory over repeated rounds.
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "ksmetapublish.h"
#include "mqtt_broker.h"
#include "mqtt_publisher.h"
#include "roi_json.h"

namespace {

// The messages per second the element must hold.
constexpr double kRequiredRate = 1000.0;

struct Broker {
  kstest::MqttBroker broker;
  bool up = false;
  Broker() {
    std::string error;
    up = broker.start(&error);
    if (!up) std::fprintf(stderr, "no broker: %s\n", error.c_str());
  }
};

Broker& shared_broker() {
  static Broker b;
  return b;
}

void init_gstreamer() {
  static bool done = [] {
    gst_init(nullptr, nullptr);
    const GstPluginDesc* d = gst_plugin_ksmetapublish_get_desc();
    return gst_plugin_register_static(d->major_version, d->minor_version, d->name, d->description,
                                      d->plugin_init, d->version, d->license, d->source, d->package,
                                      d->origin) != FALSE;
  }();
  (void)done;
}

// A frame like a detector's: three regions with a "detection" each.
GstBuffer* frame_with_results() {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64, nullptr);
  GST_BUFFER_PTS(buffer) = 0;
  for (int i = 0; i < 3; ++i) {
    GstVideoRegionOfInterestMeta* roi =
        gst_buffer_add_video_region_of_interest_meta(buffer, "person", 10 * i, 20, 64, 128);
    gst_video_region_of_interest_meta_add_param(
        roi, gst_structure_new("detection", "x_min", G_TYPE_DOUBLE, 0.1 * i, "y_min", G_TYPE_DOUBLE,
                               0.2, "x_max", G_TYPE_DOUBLE, 0.3, "y_max", G_TYPE_DOUBLE, 0.6,
                               "confidence", G_TYPE_DOUBLE, 0.91, "label_id", G_TYPE_INT, 0,
                               "label", G_TYPE_STRING, "person", nullptr));
  }
  return buffer;
}

// One frame through the harness's element and out again.
void push_pull(GstHarness* h, GstBuffer* frame) {
  gst_harness_push(h, gst_buffer_ref(frame));
  gst_buffer_unref(gst_harness_pull(h));
}

GstHarness* harness(const std::string& launch) {
  GstHarness* h = gst_harness_new_parse(launch.c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw,format=GRAY8,width=8,height=8,framerate=30/1");
  return h;
}

// The streaming thread's cost of ksmetapublish per frame over identity's.
void BM_PerFrameCostOverIdentity(benchmark::State& state) {
  init_gstreamer();
  Broker& b = shared_broker();
  if (!b.up) {
    state.SkipWithError("could not start /usr/sbin/mosquitto");
    return;
  }
  GstBuffer* frame = frame_with_results();
  GstHarness* identity = harness("identity");
  const double baseline = ksbench::seconds_per_call([&] { push_pull(identity, frame); });
  gst_harness_teardown(identity);
  GstHarness* publish = harness("ksmetapublish address=" + b.broker.address() +
                                " topic=bench/frames max-queue=100000");
  ksbench::run_with_ratio(state, baseline, [&] { push_pull(publish, frame); });
  gst_harness_teardown(publish);
  gst_buffer_unref(frame);
}
BENCHMARK(BM_PerFrameCostOverIdentity)->Unit(benchmark::kMicrosecond);

size_t resident_kib() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// Rounds of 10,000 frame documents queued at once and delivered with QoS 1
// by one publisher: "ratio" is the best round's delivered rate over 1,000 per
// second, "rss_growth_kib" what the resident memory grew from the end of the
// first round to the end of the last.
void BM_DeliveredRateOverRequired(benchmark::State& state) {
  Broker& b = shared_broker();
  if (!b.up) {
    state.SkipWithError("could not start /usr/sbin/mosquitto");
    return;
  }
  init_gstreamer();
  GstBuffer* frame = frame_with_results();
  size_t rois = 0;
  const std::string document = kspublish::frame_document(1, "camera0", frame, &rois);
  gst_buffer_unref(frame);
  constexpr int kMessages = 10000;
  kspublish::PublisherSettings settings;
  settings.address.host = "127.0.0.1";
  settings.address.port = b.broker.port();
  settings.topic = "bench/rate";
  settings.max_queue = kMessages;
  kspublish::Publisher publisher(settings, {});
  std::string error;
  if (!publisher.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double best_rate = 0;
  size_t rss_after_first = 0;
  size_t rounds = 0;
  bool lost = false;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) publisher.enqueue(document);
    const size_t left = publisher.drain(std::chrono::seconds(120));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lost = lost || left != 0;
    best_rate = std::max(best_rate, kMessages / seconds);
    if (++rounds == 1) rss_after_first = resident_kib();
  }
  lost = lost || publisher.dropped() != 0;
  state.counters["ratio"] = best_rate / kRequiredRate;
  state.counters["msgs_per_s"] = best_rate;
  state.counters["bytes_per_msg"] = static_cast<double>(document.size());
  state.counters["rss_growth_kib"] =
      static_cast<double>(resident_kib()) - static_cast<double>(rss_after_first);
  publisher.stop();
  if (lost) state.SkipWithError("messages were left or dropped");
}
BENCHMARK(BM_DeliveredRateOverRequired)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
