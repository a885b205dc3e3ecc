// The kstrans_yolo element's decoder behind the element's own checks: any
// configuration its properties can hold, accepted by verify_yolo_property and
// sized by yolo_tensor_floats as the element does, over a tensor of exactly
// those floats (a read past them is an AddressSanitizer report); and the
// exported block decoders over exactly one block. A longer tensor must decode
// the same.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kstrans_yolo.h"
#include "openvino_yolov3.h"
#include "tensorrt_yolov3.h"
#include "yolo_trans_impl.h"

namespace ai = kestrom::ai;
using ksfuzz::expect;

namespace {

constexpr uint64_t kMaxFloats = uint64_t{1} << 14;

using Boxes = std::vector<ai::DetectionBoxResult>;

// A side or index: mostly small, sometimes 0 or large.
int32_t small(ksfuzz::Input& in, int32_t max) {
  const uint8_t tag = in.byte();
  if (tag < 240) return 1 + tag % max;
  return tag % 2 == 0 ? 0 : in.raw<uint16_t>();
}

// A configuration the element's properties can hold: numbers in their
// ranges (a NaN threshold passes GLib's range check), lists as the grammars
// make them.
kstrans::YoloConfig make_config(ksfuzz::Input& in) {
  kstrans::YoloConfig config;
  config.batch_num = std::max(1, small(in, 3));
  config.class_num = std::max(1, small(in, 6));
  // 0 is outside the properties' range but is the decoder's documented refusal.
  config.input_width = small(in, 64) * 13;
  config.input_height = small(in, 64) * 13;
  config.threshold = in.value();
  config.use_sigmoid = in.flag();
  config.labels = std::make_shared<const std::vector<std::string>>(ksfuzz::labels(in));
  const int blobs = in.count(3);
  for (int j = 0; j < blobs; ++j) {
    const int32_t side = small(in, 6);
    config.blob_sizes.emplace_back(side, in.byte() < 240 ? side : small(in, 6));
  }
  const int slots = 1 + in.count(3);
  const int masks = in.byte() < 240 ? blobs : in.count(3);
  for (int j = 0; j < masks; ++j) {
    std::vector<int32_t> mask(static_cast<size_t>(in.byte() < 240 ? slots : in.count(4)));
    for (int32_t& index : mask) index = in.count(9);
    config.masks.push_back(mask);
  }
  for (int a = in.count(10); a > 0; --a) {
    const float w = std::fabs(in.value());
    const float h = std::fabs(in.value());
    // The anchor grammar gives finite values only.
    config.anchors.emplace_back(std::isfinite(w) ? w : 10.0f, std::isfinite(h) ? h : 13.0f);
  }
  return config;
}

bool all_square(const kstrans::YoloConfig& config) {
  for (const auto& size : config.blob_sizes) {
    if (size.first != size.second) return false;
  }
  return true;
}

struct Outcome {
  bool ok = false;
  bool threw = false;
  ai::Result result;
};

Outcome translate(const float* tensor, const kstrans::YoloConfig& config) {
  Outcome out;
  try {
    out.ok = kstrans::yolo_translate_imeplement(tensor, config, out.result, config.use_sigmoid);
  } catch (const std::runtime_error&) {
    out.threw = true;
  }
  return out;
}

void check_translation(const Outcome& out, const kstrans::YoloConfig& config) {
  if (out.threw) {
    expect(!all_square(config), "only a non-square blob throws");
    return;
  }
  expect(all_square(config) || config.blob_sizes.empty() || !out.ok,
         "a non-square blob never decodes");
  const auto* lists = out.result.boxes();
  expect(lists != nullptr, "a detection result");
  if (!out.ok) return;
  expect(lists->size() == static_cast<size_t>(config.batch_num), "one list per image");
  const std::vector<std::string>& labels = *config.labels;
  for (const auto& list : *lists) {
    for (const ai::DetectionBoxResult& box : list) {
      expect(box.x1 >= 0.0f && box.y1 >= 0.0f && box.x2 <= 1.0f && box.y2 <= 1.0f,
             "corners clamped into the input");
      expect(box.obj_id >= 0, "obj_id is an offset or the counter");
      if (config.use_sigmoid) {
        expect(box.prob >= 0.0f && box.prob <= 1.0f, "a sigmoid score times a sigmoid");
      } else {
        expect(static_cast<double>(box.prob) >= static_cast<double>(config.threshold),
               "without sigmoid every box passes the threshold");
      }
      bool named = false;
      for (int32_t c = 0; c < config.class_num && !named; ++c) {
        named = ksfuzz::is_label_of(box.obj_label, labels, static_cast<uint64_t>(c));
      }
      expect(named, "the label of a class of the model");
    }
  }
}

// The element path: the per-frame check, the size the element requires, the
// decoder.
void fuzz_element_decoder(ksfuzz::Input& in) {
  const kstrans::YoloConfig config = make_config(in);
  if (!kstrans::verify_yolo_property(config, nullptr)) return;
  const uint64_t floats = kstrans::yolo_tensor_floats(config);
  if (floats > kMaxFloats) return;
  ksfuzz::ExactFloats longer(floats + 1 + in.count(15));
  ksfuzz::fill_tensor(in, longer.data(), longer.size());
  ksfuzz::ExactFloats exact(floats);
  std::copy_n(longer.data(), floats, exact.data());

  const Outcome first = translate(exact.data(), config);
  check_translation(first, config);
  const Outcome second = translate(longer.data(), config);
  expect(first.ok == second.ok && first.threw == second.threw &&
             ksfuzz::same_result(first.result, second.result),
         "floats past the configured blobs change nothing");
}

// One block of dims N, C, H, W: C x H x W floats.
uint64_t block_floats(const std::vector<int>& dims) {
  return ksfuzz::product({dims[1], dims[2], dims[3]}, kMaxFloats);
}

void check_block_boxes(const Boxes& boxes) {
  for (const ai::DetectionBoxResult& box : boxes) {
    expect(box.x1 >= 0.0f && box.y1 >= 0.0f && box.x2 <= 1.0f && box.y2 <= 1.0f,
           "block decoders clamp corners");
  }
}

// The block decoders, exported or the element's, over one block.
void fuzz_block_decoder(ksfuzz::Input& in, int which) {
  std::vector<int> dims(4);
  for (int& d : dims) d = in.extent();
  if (in.flag()) dims[3] = dims[2];
  if (in.flag()) {
    const int entries = 5 + in.count(4);
    dims[1] = entries * (which == 0 ? 1 + in.count(2) : 3);
  }
  const uint64_t floats = block_floats(dims);
  if (floats > kMaxFloats) return;
  const int index = in.count(3);
  const unsigned long iw = static_cast<unsigned long>(in.count(255)) * 4;
  const unsigned long ih = static_cast<unsigned long>(in.count(255)) * 4;
  const double threshold = in.value();
  const std::vector<std::string> labels = ksfuzz::labels(in);
  kstrans::YoloConfig layout;
  if (which == 0) layout = make_config(in);
  const int slots = layout.masks.empty() ? 1 : static_cast<int>(layout.masks[0].size());
  ksfuzz::ExactFloats longer(floats + 1 + in.count(15));
  ksfuzz::fill_tensor(in, longer.data(), longer.size());
  ksfuzz::ExactFloats exact(floats);
  std::copy_n(longer.data(), floats, exact.data());

  auto run = [&](const float* data, Boxes& boxes) {
    try {
      if (which == 0) {
        kstrans::ParseYOLOV3Output(data, iw, ih, dims, index, slots, layout.masks, layout.anchors,
                                   labels, boxes, threshold, layout.use_sigmoid);
      } else if (which == 1) {
        ai::ParseYOLOV3Output(data, iw, ih, dims, index, labels, boxes, threshold);
      } else {
        ai::RTParseYOLOV3Output(data, iw, ih, dims, index, labels, boxes, threshold);
      }
    } catch (const std::out_of_range&) {
      // The element's block decoder: a mask index past the masks or anchors.
      expect(which == 0, "only the element's block decoder looks masks up");
      return 1;
    } catch (const std::runtime_error&) {
      expect(which != 2 && dims[2] != dims[3], "only a non-square block throws");
      return 2;
    }
    return 0;
  };
  Boxes first;
  Boxes second;
  const int first_end = run(exact.data(), first);
  if (first_end == 0) check_block_boxes(first);
  const int second_end = run(longer.data(), second);
  bool same = first_end == second_end && first.size() == second.size();
  for (size_t i = 0; same && i < first.size(); ++i) same = ksfuzz::same_box(first[i], second[i]);
  expect(same, "floats past the block change nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksfuzz::Input in(data, size);
  const int mode = in.byte() % 4;
  if (mode == 0) {
    fuzz_element_decoder(in);
  } else {
    fuzz_block_decoder(in, mode - 1);
  }
  return 0;
}
