// The translators' own results beside what ksmetapublish sent of them: a
// read-only probe keeps each frame's results (through the metadata
// library's read-back API), and the checks compare a published document's
// regions of interest with them.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "inference_result.h"

namespace kstest {

// The results of every frame that leaves a pad, in order.
class ResultRecorder {
 public:
  // Watches the buffers leaving the element called `name` in `pipeline`;
  // false when there is no such element.
  bool watch(GstElement* pipeline, const char* name);
  std::vector<std::vector<kestrom::ai::Result>> frames() const;

 private:
  static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self);
  mutable std::mutex mutex_;
  std::vector<std::vector<kestrom::ai::Result>> frames_;
};

// Adds a test failure for every way `rois` (a document's "rois") differs
// from `result`: detections, classifications, keypoints or maps.
void expect_rois_match(const nlohmann::json& rois, const kestrom::ai::Result& result);

}  // namespace kstest
