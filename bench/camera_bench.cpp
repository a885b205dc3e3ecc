// A camera source's own cost per frame beside videotestsrc at the same caps,
// in the same run: "<source> num-buffers=N ! fakesink" to its end, frames per
// second and CPU time per frame, each as a ratio to videotestsrc's. The
// simulated camera runs on virtual time, so its frame pacing takes no wall
// time and what is measured is the SDK's frame (drawn by the simulator), the
// element's copy into a pooled buffer and its metas.
#include <gst/gst.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "camsim.h"

namespace {

constexpr int kFrames = 200;

struct Cost {
  double wall = 0;  // seconds per frame
  double cpu = 0;   // user + system seconds per frame
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One run of `launch` to its end; a zero cost when it did not end well.
Cost run(const std::string& launch) {
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  if (pipeline == nullptr) return {};
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  const double cpu = cpu_seconds() - c0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  gst_object_unref(pipeline);
  if (!ok) return {};
  return {wall / kFrames, cpu / kFrames};
}

// The best of a few runs.
Cost best_of(const std::string& launch, int runs = 3) {
  Cost best{1e30, 1e30};
  for (int i = 0; i < runs; ++i) {
    const Cost c = run(launch);
    if (c.wall <= 0) return {};
    best.wall = std::min(best.wall, c.wall);
    best.cpu = std::min(best.cpu, c.cpu);
  }
  return best;
}

void camera_vs_videotestsrc(benchmark::State& state, const char* element, camsim_sdk sdk,
                            const char* pixel_format, const char* caps) {
  g_setenv("GST_PLUGIN_PATH", KS_PLUGIN_DIR, TRUE);
  gst_init(nullptr, nullptr);
  camsim_reset(sdk);
  camsim_set_virtual_time(sdk, 1);
  const std::string frames = " num-buffers=" + std::to_string(kFrames);
  const std::string camera = std::string(element) + frames + " pixel-format=" + pixel_format +
                             " ! " + caps + " ! fakesink sync=false";
  // videotestsrc's default still pattern (drawn once, then its buffer is
  // reused) and its moving ball (a frame drawn for every buffer).
  auto reference = [&](const char* pattern) {
    return std::string("videotestsrc pattern=") + pattern + frames + " ! " + caps +
           " ! fakesink sync=false";
  };
  Cost cam;
  Cost still;
  Cost ball;
  for (auto _ : state) {
    cam = best_of(camera);
    still = best_of(reference("smpte"));
    ball = best_of(reference("ball"));
  }
  if (cam.wall <= 0 || still.wall <= 0 || ball.wall <= 0) {
    state.SkipWithError("a pipeline did not run to its end");
    return;
  }
  // Camera fps over videotestsrc fps, camera CPU over videotestsrc CPU per frame.
  state.counters["fps_vs_still"] = still.wall / cam.wall;
  state.counters["cpu_vs_still"] = cam.cpu / still.cpu;
  state.counters["fps_vs_ball"] = ball.wall / cam.wall;
  state.counters["cpu_vs_ball"] = cam.cpu / ball.cpu;
  state.counters["camera_fps"] = 1.0 / cam.wall;
}

void BM_FlirMono8(benchmark::State& state) {
  camera_vs_videotestsrc(state, "flircamsrc", CAMSIM_SPINNAKER, "Mono8",
                         "video/x-raw,format=GRAY8,width=1440,height=1080");
}
void BM_HikMono8(benchmark::State& state) {
  camera_vs_videotestsrc(state, "hikcamsrc", CAMSIM_MVS, "Mono8",
                         "video/x-raw,format=GRAY8,width=1440,height=1080");
}
void BM_HikRGB(benchmark::State& state) {
  camera_vs_videotestsrc(state, "hikcamsrc", CAMSIM_MVS, "RGB8Packed",
                         "video/x-raw,format=RGB,width=1440,height=1080");
}

BENCHMARK(BM_FlirMono8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HikMono8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HikRGB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
