// A user's program built only with what pkg-config gives for kstrans and
// gstksmeta: the registry, the frame bridge and the read-back API.
#include <gstksmeta_read.h>
#include <gstopencvutils.h>
#include <trans_map.h>

#include <cstdio>

int main() {
  kestrom::ai::init_supports();
  const bool classifier = static_cast<bool>(
      kestrom::ai::get_translator(kestrom::ai::Topology::Classifier, kestrom::ai::Engine::Generic));
  // Linked, not called: the bridge needs caps, which need GStreamer running.
  volatile auto bridge = &gst_width_height_from_caps;
  // A matrix as the bridge's callers make one: OpenCV's core links too.
  cv::Mat mat(2, 3, CV_8UC1, cv::Scalar(7));
  const guint results = ks_meta_result_count(nullptr);
  std::printf("classifier %d, results %u\n", classifier, results);
  return classifier && bridge != nullptr && results == 0 && mat.at<uchar>(1, 2) == 7 ? 0 : 1;
}
