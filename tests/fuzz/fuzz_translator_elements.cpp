// The six translator elements as a pipeline drives them: property values in
// their ranges (texts, NaN thresholds and label files included), then one
// buffer list whose tensor is a heap block of exactly its length: shorter
// than, as long as or longer than the configuration needs. The needed length
// is derived here from each element's documented layout, so a size check
// that lets a short tensor through is a read past the block, which
// AddressSanitizer reports. Every list gives back its frame, with a result
// exactly when the tensor holds what the configuration needs.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gstksmeta_read.h"
#include "kstrans.h"
#include "kstrans_pose.h"
#include "kstrans_yolo.h"
#include "trans_supports.h"

namespace ai = kestrom::ai;
using ksfuzz::expect;

namespace {

constexpr uint64_t kMaxFloats = uint64_t{1} << 14;

enum Element { kClassifier, kSSD, kPose, kSegment, kYolo, kFCN, kElements };

const char* const names[kElements] = {"kstrans_classifier", "kstrans_ssd",  "kstrans_posenet",
                                      "kstrans_segment",    "kstrans_yolo", "kstrans_fcn"};
const ai::ResultType kinds[kElements] = {
    ai::ResultType::Classification, ai::ResultType::DetectionBox, ai::ResultType::DetectionBox,
    ai::ResultType::Segmentation,   ai::ResultType::DetectionBox, ai::ResultType::Segmentation};

// A value of an int property: mostly small, sometimes up to its maximum.
int in_range(ksfuzz::Input& in, int max) {
  const uint8_t tag = in.byte();
  if (tag < 232) return 1 + tag % 6;
  return 1 + static_cast<int>(in.raw<uint32_t>() % static_cast<uint32_t>(max));
}

float threshold(ksfuzz::Input& in) {
  const float t = in.value();
  return t != t ? t : std::min(1.0f, std::max(0.0f, t));  // NaN passes GLib's range check
}

// A layout text: well formed from numbers, or any bytes.
std::string layout_text(ksfuzz::Input& in, char kind) {
  if (in.byte() >= 192) return in.text(40);
  std::string text;
  for (int n = in.count(3); n > 0; --n) {
    if (kind == 'b') {
      const int side = 1 + in.count(5);
      text += std::to_string(side) + (in.byte() < 16 ? "x" + std::to_string(side + 1) : "") + ",";
    } else if (kind == 'm') {
      text += "(";
      for (int k = in.count(2); k >= 0; --k) text += std::to_string(in.count(9)) + (k ? "," : "");
      text += "),";
    } else {
      const int w = in.count(99);
      const int h = in.count(99);
      text += "(" + std::to_string(w) + "," + std::to_string(h) + "),";
    }
  }
  return text;
}

// "label": an unreadable path, NULL, or a file of the input's lines.
void set_label(GstElement* element, ksfuzz::Input& in) {
  static const int fd = memfd_create("labels", MFD_CLOEXEC);
  const uint8_t choice = in.byte() % 4;
  if (choice == 0) return;
  if (choice == 1) {
    g_object_set(element, "label", nullptr, nullptr);
    return;
  }
  if (choice == 2) {
    g_object_set(element, "label", "/nonexistent/labels.txt", nullptr);
    return;
  }
  std::string lines;
  for (int n = in.count(5); n > 0; --n) lines += in.text(10) + "\n";
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      pwrite(fd, lines.data(), lines.size(), 0) != static_cast<ssize_t>(lines.size())) {
    abort();
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  g_object_set(element, "label", path, nullptr);
}

// What one list needs: the floats of its tensor, and whether the
// configuration can decode at all.
struct Need {
  uint64_t floats = 0;
  bool decodable = true;
};

using ksfuzz::product;

Need configure(Element which, GstElement* e, ksfuzz::Input& in) {
  Need need;
  const int batch = in_range(in, 256);
  g_object_set(e, "batch_num", batch, nullptr);
  switch (which) {
    case kClassifier: {
      const int classes = in_range(in, 65535);
      g_object_set(e, "class_num", classes, nullptr);
      need.floats = product({batch, classes}, UINT64_MAX - 1);
      break;
    }
    case kSSD: {
      const int records = in_range(in, 65535);
      const float score = threshold(in);
      g_object_set(e, "max_count", records, "threshold", score, nullptr);
      need.floats = product({batch, records, 7}, UINT64_MAX - 1);
      break;
    }
    case kSegment: {
      const int classes = in_range(in, 65536);
      const int w = in_range(in, 65536);
      const int h = in_range(in, 65536);
      const gboolean only_max = in.flag();
      g_object_set(e, "class_num", classes, "blob_width", w, "blob_height", h, "only_max_prob",
                   only_max, nullptr);
      need.floats = product({batch, only_max ? 1 : classes, h, w}, UINT64_MAX - 1);
      break;
    }
    case kFCN: {
      const int classes = in_range(in, 65535);
      const int bw = in_range(in, 65535);
      const int bh = in_range(in, 65535);
      // The map has the input's size: kept small, it is built per cell.
      const int iw = 1 + in.count(63);
      const int ih = 1 + in.count(63);
      g_object_set(e, "class_num", classes, "blob_width", bw, "blob_height", bh, "input_width", iw,
                   "input_height", ih, nullptr);
      need.floats = product({batch, classes, bh, bw}, UINT64_MAX - 1);
      break;
    }
    case kYolo: {
      const std::string blob_size = layout_text(in, 'b');
      const std::string mask = layout_text(in, 'm');
      const std::string anchor = layout_text(in, 'a');
      kstrans::YoloConfig config;
      config.batch_num = batch;
      config.class_num = in_range(in, 65535);
      config.blob_sizes = kstrans::analyze_yolo_blob_size(blob_size.c_str());
      config.masks = kstrans::analyze_yolo_mask(mask.c_str());
      config.anchors = kstrans::analyze_yolo_anchor(anchor.c_str());
      // One value read at a time: argument order is unspecified.
      const int input_width = in_range(in, 65535);
      const int input_height = in_range(in, 65535);
      const float score = threshold(in);
      const gboolean sigmoid = in.flag();
      g_object_set(e, "class_num", config.class_num, "blob_size", blob_size.c_str(), "mask",
                   mask.c_str(), "anchor", anchor.c_str(), "input_width", input_width,
                   "input_height", input_height, "threshold", score, "use-sigmoid", sigmoid,
                   nullptr);
      need.decodable = kstrans::verify_yolo_property(config, nullptr);
      for (const auto& size : config.blob_sizes) {
        if (size.first != size.second) need.decodable = false;  // refused by the decoder
      }
      need.floats = kstrans::yolo_tensor_floats(config);
      break;
    }
    case kPose: {
      const std::string text = in.byte() < 128 ? std::string("18,42") : layout_text(in, 'b');
      const float score = threshold(in);
      const gboolean body_parts = in.flag();
      g_object_set(e, "blob_size", text.c_str(), "threshold", score, "save-body-parts", body_parts,
                   nullptr);
      need.decodable = ai::pose_blob_sizes_usable(analyze_pose_blob_size(text.c_str()));
      need.floats = ai::kPoseTensorFloats;
      break;
    }
    case kElements:
      break;
  }
  if (which != kPose) set_label(e, in);
  return need;
}

// The tensor's length: around what is needed, or anything small. Only the
// pose element, whose tensor has one fixed size, gets more than kMaxFloats:
// a YOLO tensor that large takes seconds to decode under instrumentation.
uint64_t tensor_length(ksfuzz::Input& in, uint64_t needed, Element which) {
  const uint64_t limit = which == kPose ? ai::kPoseTensorFloats : kMaxFloats;
  const uint8_t mode = in.byte() % 4;
  const uint64_t step = 1 + in.count(15);
  if (needed > limit) return in.count(63);
  switch (mode) {
    case 0:
      return needed;
    case 1:
      return needed >= step ? needed - step : 0;
    case 2:
      return needed + step;
    default:
      return in.count(63);
  }
}

GstBuffer* exact_tensor(ksfuzz::Input& in, uint64_t floats) {
  auto* block = static_cast<float*>(std::malloc(floats > 0 ? floats * sizeof(float) : 1));
  ksfuzz::fill_tensor(in, block, floats);
  return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, block, floats * sizeof(float), 0,
                                     floats * sizeof(float), block, std::free);
}

void silent_print(const gchar*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the statically registered plugin: no plugin folder is scanned.
  setenv("GST_PLUGIN_SYSTEM_PATH", "", 1);
  setenv("GST_PLUGIN_PATH", "", 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  gst_init(nullptr, nullptr);
  gst_plugin_kstrans_register();
  // The pose element prints its failures on standard output.
  g_set_print_handler(silent_print);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksfuzz::Input in(data, size);
  const Element which = static_cast<Element>(in.byte() % kElements);
  GstHarness* h = gst_harness_new(names[which]);
  expect(h != nullptr, "the element exists");
  gst_harness_set_src_caps_str(h,
                               "video/x-raw, format=(string)GRAY8, width=(int)4, "
                               "height=(int)4, framerate=(fraction)30/1");
  const Need need = configure(which, h->element, in);
  const uint64_t length = tensor_length(in, need.floats, which);

  GstBufferList* list = gst_buffer_list_new();
  gst_buffer_list_add(list, gst_buffer_new_allocate(nullptr, 16, nullptr));
  gst_buffer_list_add(list, exact_tensor(in, length));
  expect(gst_pad_push_list(h->srcpad, list) == GST_FLOW_OK, "the push's flow comes back");

  GstBuffer* frame = gst_harness_try_pull(h);
  expect(frame != nullptr, "the frame goes on");
  expect(gst_harness_try_pull(h) == nullptr, "only the frame goes on");
  const bool attached = ks_meta_result_count(frame) == 1;
  expect(attached == (need.decodable && length >= need.floats),
         "a result exactly when the tensor holds what the configuration needs");
  if (attached) {
    expect(ks_meta_result(frame, 0)->type == kinds[which], "the element's kind of result");
  }
  gst_buffer_unref(frame);
  gst_harness_teardown(h);
  return 0;
}
