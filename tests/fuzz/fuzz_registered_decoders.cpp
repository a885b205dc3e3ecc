// The registry's decoders as another component of the platform calls them:
// any dims, TranslateInfo and labels, over a tensor of exactly the floats the
// decoder's contract names (a read past it is an AddressSanitizer report),
// NaN and infinities included. A longer tensor must decode the same: nothing
// past the contract may matter. Results must keep the shape the contract
// gives them.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "trans_map.h"
#include "trans_supports.h"

namespace ai = kestrom::ai;
using ksfuzz::expect;

namespace {

// Bounds that keep one run quick: floats a tensor holds, and records or cells
// a call may produce or scan.
constexpr uint64_t kMaxFloats = uint64_t{1} << 14;
constexpr uint64_t kMaxWork = uint64_t{1} << 14;

// These values index the tables registered and natural, so the orders must match. kDecoders is the
// number of decoders, not a decoder.
enum Which { kClassifier, kSSD, kSegment, kFCN, kOpenVINO, kTensorRT, kDecoders };

struct Registered {
  ai::Topology topology;
  ai::Engine engine;
};

const Registered registered[kDecoders] = {
    {ai::Topology::Classifier, ai::Engine::Generic}, {ai::Topology::SSD, ai::Engine::Generic},
    {ai::Topology::Segment, ai::Engine::Generic},    {ai::Topology::FCN, ai::Engine::Generic},
    {ai::Topology::Yolov3, ai::Engine::OpenVINO},    {ai::Topology::Yolov3, ai::Engine::TensorRT},
};

// Mostly the count of dims a decoder expects, sometimes any count.
std::vector<int> make_dims(ksfuzz::Input& in, Which which) {
  // Tags below 224 give a count the decoder expects: 3 or 4 for segment by the tag's low bit, and
  // 4, 8 or 12 for YOLO, as one to three outputs of four dims. Tag 5 gives YOLO 4 x (1 + 2) = 12.
  // Tags from 224 up give 0 to 15 dims, so 225 gives one.
  const uint8_t tag = in.byte();
  size_t count = tag % 16;
  if (tag < 224) {
    static const size_t natural[kDecoders] = {2, 4, 3, 7, 4, 4};
    count = natural[which];
    if (which == kSegment && (tag & 1) != 0) count = 4;
    if (which == kOpenVINO || which == kTensorRT) count = 4 * (1 + tag % 3);
  }
  std::vector<int> dims(count);
  for (size_t i = 0; i < count; ++i) {
    // YOLO channels: three slots of x, y, w, h, objectness and a few classes.
    if ((which == kOpenVINO || which == kTensorRT) && i % 4 == 1 && in.flag()) {
      // With two classes this is 3 x 7 = 21 channels. Other extents seldom leave the five values
      // per slot that a YOLO output needs.
      dims[i] = 3 * (5 + in.count(3));
    } else {
      dims[i] = in.extent();
    }
  }
  return dims;
}

ai::TranslateInfo make_info(ksfuzz::Input& in, Which which) {
  static const char* const keys[] = {"cls_num", "maxCount", "objSize", "threshold",
                                     "iw",      "ih",       "",        "x"};
  ai::TranslateInfo info;
  if ((which == kOpenVINO || which == kTensorRT) && in.byte() < 200) {
    // Mostly an input size, sometimes any number.
    const int32_t iw = in.byte() < 240 ? 32 + 4 * in.count(255) : in.extent();
    // Usually 32 plus a multiple of 4, such as 32 + 4 x 96 = 416.
    const int32_t ih = in.byte() < 240 ? 32 + 4 * in.count(255) : in.extent();
    info["iw"] = ai::TranslateElem(iw);
    info["ih"] = ai::TranslateElem(ih);
  }
  // These entries may replace iw and ih from above, and may put a kind of value under a key that
  // its reader does not expect, such as text under "cls_num".
  for (int n = in.count(3); n > 0; --n) {
    const char* key = keys[in.byte() % (sizeof keys / sizeof keys[0])];
    switch (in.byte() % 3) {
      case 0:
        info[key] = ai::TranslateElem(in.extent());
        break;
      case 1:
        info[key] = ai::TranslateElem(in.value());
        break;
      default:
        info[key] = ai::TranslateElem(in.text(8));
        break;
    }
  }
  return info;
}

// Reads a missing dim as 0, so callers can name a dim before checking how many there are.
int at(const std::vector<int>& dims, size_t i) { return i < dims.size() ? dims[i] : 0; }

// The floats a decoder reads for these arguments, as its header states the
// contract; false when the run would be too large to be quick.
bool contract(Which which, const std::vector<int>& dims, const ai::TranslateInfo& info,
              uint64_t* floats) {
  using ksfuzz::product;
  *floats = 0;
  // A return of true with *floats still 0 means the decoder must read nothing, and it then gets an
  // empty tensor. The helper product takes the limit as an argument; a result above that limit
  // means too large.
  switch (which) {
    case kClassifier: {
      const int classes = ai::info_int(info, "cls_num", at(dims, 1));
      if (dims.empty()) return true;
      // Images need a bound of their own: with 0 classes the float count is 0, yet there is still
      // one record per image.
      if (at(dims, 0) > static_cast<int>(kMaxWork)) return false;
      *floats = product({at(dims, 0), classes}, kMaxFloats);
      return *floats <= kMaxFloats;
    }
    case kSSD: {
      if (dims.size() != 4) return true;
      const int64_t images = dims[0];
      // The settings "maxCount" and "objSize" take precedence over the dims, here as in the
      // decoder's reads.
      const int64_t records = ai::info_int(info, "maxCount", dims[2]);
      const int64_t stride = ai::info_int(info, "objSize", dims[3]);
      // The product alone would not do: with 0 records it is 0 for any number of images, and each
      // image still gets a list.
      if (product({images, records}, kMaxWork) > kMaxWork || images > int64_t{kMaxWork}) {
        return false;
      }
      if (images < 1 || records < 1 || stride < 0) return true;
      // Image n starts at n x records x stride; its records are 7 floats apart.
      const unsigned __int128 last =
          static_cast<unsigned __int128>(images - 1) * records * stride + 7 * records;
      // For 2 images of 3 records with stride 10 the last image starts at 30 and needs 21 more
      // floats, so 51 in all and not 60.
      if (last > kMaxFloats) return false;
      *floats = static_cast<uint64_t>(last);
      return true;
    }
    case kSegment: {
      // Any other number of dims yields no images, so no float is read.
      if (dims.size() != 3 && dims.size() != 4) return true;
      const bool planes = dims.size() == 4;
      const int64_t n = dims[0];
      // Three dims are N x H x W with a single plane; four put the channels second.
      const int64_t c = planes ? dims[1] : 1;
      const int64_t h = dims[planes ? 2 : 1];
      const int64_t w = dims[planes ? 3 : 2];
      // Each level of the output is bounded, since a zero further in hides the ones outside it: 1
      // x 100000 x 0 has no cells but still 100000 rows.
      if (product({n, h, w}, kMaxWork) > kMaxWork || product({n, h}, kMaxWork) > kMaxWork ||
          n > int64_t{kMaxWork}) {
        return false;
      }
      *floats = c >= 1 ? product({n, c, h, w}, kMaxFloats) : 0;
      return *floats <= kMaxFloats;
    }
    case kFCN: {
      // Fewer than seven dims are refused before the tensor is read.
      if (dims.size() < 7) return true;
      const int64_t n = dims[0], ih = dims[2], iw = dims[3], c = dims[4], bh = dims[5],
                    bw = dims[6];
      // Bounds both the map to be produced, ih x iw for each image, and the blob to be scanned, bh
      // x bw. dims[1] plays no part.
      if (n > int64_t{kMaxWork} || product({n, ih}, kMaxWork) > kMaxWork ||
          product({n, ih, iw}, kMaxWork) > kMaxWork || product({bh, bw}, kMaxWork) > kMaxWork) {
        return false;
      }
      // Any extent below 1 leaves nothing to read.
      if (n < 1 || ih < 1 || iw < 1 || bh < 1 || bw < 1 || c < 1) return true;
      *floats = product({n, c, bh, bw}, kMaxFloats);
      return *floats <= kMaxFloats;
    }
    case kOpenVINO:
    case kTensorRT: {
      if (dims.empty()) return true;
      if (at(dims, 0) > static_cast<int>(kMaxWork)) return false;
      // Whole groups of four only, so 6 dims make one output; the loop counts three outputs at
      // most.
      const size_t outputs = dims.size() / 4;
      uint64_t total = 0;
      for (size_t k = 0; k < outputs && k < 3; ++k) {
        const int* d = &dims[4 * k];
        // Too few channels in any output drops the floats already added for earlier ones, as
        // *floats is set only after the loop.
        if (d[1] < 0 || d[2] < 0 || d[3] < 0 || d[1] / 3 < 5) return true;  // refused whole
        // The image count comes from the first output for all of them; a later output's own d[0]
        // is not used.
        total += product({dims[0], d[1], d[2], d[3]}, kMaxFloats);
        if (total > kMaxFloats) return false;
      }
      *floats = total;
      return true;
    }
    case kDecoders:
      break;
  }
  // Reached only for kDecoders, for which there is nothing to run.
  return false;
}

// True when `label` names a class below `limit` (-1: any class): its line,
// or its number when it has none.
bool names_class(const std::string& label, const std::vector<std::string>& labels, int64_t limit) {
  // Lines at or past the limit do not count, even if their text would match.
  const size_t listed =
      limit < 0 ? labels.size() : std::min(labels.size(), static_cast<size_t>(limit));
  for (size_t k = 0; k < listed; ++k) {
    if (label == labels[k]) return true;
  }
  // At most ten digits, so the conversion below cannot go out of range. A leading zero is refused
  // because "07" is not how a number is written out, while "0" alone is fine.
  const bool decimal = !label.empty() && label.size() <= 10 &&
                       label.find_first_not_of("0123456789") == std::string::npos &&
                       (label.size() == 1 || label[0] != '0');
  if (!decimal) return false;
  const uint64_t k = std::stoull(label);
  // A number stands only for a class without a line. With 3 labels and a limit of 5, "3" and "4"
  // pass, while "2" passes only if a line reads "2".
  return k >= labels.size() && (limit < 0 || k < static_cast<uint64_t>(limit));
}

void check_classifier(bool ok, const ai::Result& result, const std::vector<int>& dims,
                      const ai::TranslateInfo& info, const std::vector<std::string>& labels) {
  // A single dim is enough when "cls_num" supplies the class count.
  const bool shaped = !dims.empty() && (dims.size() >= 2 || info.count("cls_num") != 0);
  expect(ok == shaped, "classifier: true exactly when dims give a shape");
  if (!ok) {
    expect(result.type == ai::ResultType::None, "classifier: a refusal leaves the result alone");
    return;
  }
  const auto* records = result.classifications();
  expect(records != nullptr, "classifier: classification result");
  expect(records->size() == static_cast<size_t>(std::max(dims[0], 0)), "classifier: one per image");
  const int64_t classes = ai::info_int(info, "cls_num", at(dims, 1));
  for (const ai::ClassificationResult& r : *records) {
    expect(r.index == 0 && r.name.empty(), "classifier: index 0, no name");
    expect(r.prob >= 0.0f, "classifier: a score above 0.0 wins, else 0.0");
    // With no classes at all the answer is still class 0, hence a limit of at least 1.
    expect(names_class(r.label, labels, std::max<int64_t>(classes, 1)),
           "classifier: the label of a class of the image");
  }
}

void check_ssd(bool ok, const ai::Result& result, const std::vector<int>& dims,
               const ai::TranslateInfo& info, const std::vector<std::string>& labels) {
  if (dims.size() != 4) {
    expect(!ok && result.type == ai::ResultType::None, "ssd: four dims or nothing");
    return;
  }
  // Four dims may still be refused, and then nothing more is asked of the result.
  if (!ok) return;
  const auto* lists = result.boxes();
  expect(lists != nullptr, "ssd: detection result");
  expect(lists->size() == static_cast<size_t>(std::max(dims[0], 0)), "ssd: one list per image");
  const float threshold = ai::info_float(info, "threshold", 0.5f);
  for (const auto& list : *lists) {
    for (const ai::DetectionBoxResult& box : list) {
      // Subtracted as float, then compared as double. A confidence equal to the threshold leaves 0
      // and does not pass.
      expect(static_cast<double>(box.prob - threshold) >= 1e-8, "ssd: confidence passes");
      expect(box.obj_id >= 0 && box.class_id == 0 && box.class_label.empty() && box.meta.empty(),
             "ssd: box fields");
      // No limit, because the class number comes from the tensor and the dims do not bound it.
      expect(names_class(box.obj_label, labels, -1), "ssd: a class label");
    }
  }
}

// Shared by the segment and FCN checks: the result must hold images x rows x cols cells, with
// negative extents as 0, and each cell's label must belong to its class. Every failure reports the
// caller's text.
void check_map(const ai::Result& result, int64_t images, int64_t rows, int64_t cols,
               const std::vector<std::string>& labels, bool low_byte, const char* what) {
  const auto* maps = result.segments();
  expect(maps != nullptr, what);
  expect(maps->size() == static_cast<size_t>(std::max<int64_t>(images, 0)), what);
  for (const auto& map : *maps) {
    expect(map.size() == static_cast<size_t>(std::max<int64_t>(rows, 0)), what);
    for (const auto& row : map) {
      expect(row.size() == static_cast<size_t>(std::max<int64_t>(cols, 0)), what);
      for (const ai::SegmentResult& cell : row) {
        // As unsigned, a negative class becomes a huge number, so the one comparison below rejects
        // it too.
        const uint32_t k = static_cast<uint32_t>(cell.class_id);
        expect(!low_byte || k <= 255, what);
        expect(ksfuzz::is_label_of(cell.label, labels, k), what);
      }
    }
  }
}

// True when an N x C x H x W blob (negative extents as 0) could be addressed
// at all: its planes, an image and the whole. Segment refuses a shape that
// could not.
bool addressable(int64_t n, int64_t c, int64_t h, int64_t w) {
  // Multiplies in 128 bits and stops at the first product past SIZE_MAX, so the running value
  // cannot wrap.
  auto fits = [](std::initializer_list<int64_t> extents) {
    unsigned __int128 product = 1;
    for (int64_t e : extents) {
      product *= static_cast<unsigned __int128>(std::max<int64_t>(e, 0));
      if (product > SIZE_MAX) return false;
    }
    return true;
  };
  // Checked at each level because a zero hides the rest: with n = 0 and c, h and w all 2^30 the
  // whole is 0, but one image would be 2^90 and does not fit in 64 bits.
  return fits({h, w}) && fits({c, h, w}) && fits({n, c, h, w});
}

void check_segment(bool ok, const ai::Result& result, const std::vector<int>& dims,
                   const std::vector<std::string>& labels) {
  if (dims.size() != 3 && dims.size() != 4) {
    // Not a refusal: the call succeeds with an empty list of maps.
    expect(ok, "segment: other dims give a map without images");
    check_map(result, 0, 0, 0, labels, false, "segment: other dims give no images");
    return;
  }
  const bool planes = dims.size() == 4;
  const int64_t c = planes ? dims[1] : 1;
  expect(ok == addressable(dims[0], c, dims[planes ? 2 : 1], dims[planes ? 3 : 2]),
         "segment: true unless the shape could not be addressed");
  if (!ok) return;
  check_map(result, dims[0], dims[planes ? 2 : 1], dims[planes ? 3 : 2], labels, false,
            "segment: N maps of H x W cells");
}

void check_fcn(bool ok, const ai::Result& result, const std::vector<int>& dims,
               const std::vector<std::string>& labels) {
  if (dims.size() < 7) {
    expect(!ok, "fcn: seven dims or false");
    return;
  }
  // Seven or more dims may also be refused; the result is then not looked at.
  if (!ok) return;
  check_map(result, dims[0], dims[0] >= 1 ? dims[2] : 0, dims[0] >= 1 ? dims[3] : 0, labels, true,
            "fcn: N maps of IH x IW cells, classes in 0 ... 255");
}

void check_yolo(bool ok, const ai::Result& result, const std::vector<int>& dims, bool tensorrt) {
  // Unlike the classifier, a refusal here still sets a detection result, only an empty one, so
  // this is checked before ok.
  const auto* lists = result.boxes();
  expect(lists != nullptr, "yolo: detection result");
  if (!ok) {
    expect(lists->empty(), "yolo: a refusal holds no lists");
    return;
  }
  expect(lists->size() == static_cast<size_t>(std::max(at(dims, 0), 0)), "yolo: lists per image");
  for (const auto& list : *lists) {
    for (const ai::DetectionBoxResult& box : list) {
      // Written so that a NaN corner fails, as no comparison with it is true.
      expect(box.x1 >= 0.0f && box.y1 >= 0.0f && box.x2 <= 1.0f && box.y2 <= 1.0f,
             "yolo: corners clamped");
      const double margin = static_cast<double>(box.prob) - 0.8;
      // The two engines differ at the edge. A score of 0.8f widens to about 0.80000001, which
      // passes for OpenVINO but not for TensorRT, where the margin must exceed 0.00001.
      expect(tensorrt ? margin > 1e-5 : margin >= 0.0, "yolo: score passes 0.8");
      expect(box.class_id == 0 && box.class_label.empty() && box.meta.empty(), "yolo: box fields");
    }
  }
}

// Compares the last two dims of each whole group of four, so {1, 21, 13, 26} counts as not square;
// leftover dims are ignored.
bool any_not_square(const std::vector<int>& dims) {
  for (size_t k = 0; k + 4 <= dims.size(); k += 4) {
    if (dims[k + 2] != dims[k + 3]) return true;
  }
  return false;
}

// A throw is kept apart from a plain false so that the two runs can be compared on both.
struct Outcome {
  bool ok = false;
  bool threw = false;
  ai::Result result;
};

Outcome decode(const ai::Translator& translator, Which which, const float* tensor,
               const std::vector<int>& dims, const std::vector<std::string>& labels,
               const ai::TranslateInfo& info) {
  Outcome out;
  // Exceptions of other types are not caught and end the run as a failure.
  try {
    out.ok = translator(tensor, dims, labels, info, out.result);
  } catch (const std::runtime_error&) {
    // Only the OpenVINO decoder refuses a blob by throwing: a non-square one.
    expect(which == kOpenVINO && any_not_square(dims), "only a non-square OpenVINO blob throws");
    out.threw = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once per process, so the registry is filled on the first input and
  // kept for the rest.
  static const bool registered_once = (ai::init_supports(), true);
  (void)registered_once;
  ksfuzz::Input in(data, size);
  // The order of these reads gives each input byte its meaning; changing it would change what
  // saved inputs test.
  const Which which = static_cast<Which>(in.byte() % kDecoders);
  const std::vector<int> dims = make_dims(in, which);
  const ai::TranslateInfo info = make_info(in, which);
  const std::vector<std::string> labels = ksfuzz::labels(in);
  uint64_t floats = 0;
  if (!contract(which, dims, info, &floats)) return 0;
  // At least 1, so that the second tensor is truly longer than the first.
  const size_t extra = 1 + in.count(31);

  ksfuzz::ExactFloats exact(floats);
  ksfuzz::ExactFloats longer(floats + extra);
  // The longer tensor is filled first and its front copied, so both agree on every float of the
  // contract and differ only in what follows it.
  ksfuzz::fill_tensor(in, longer.data(), longer.size());
  std::copy_n(longer.data(), floats, exact.data());

  const ai::Translator translator =
      ai::get_translator(registered[which].topology, registered[which].engine);
  expect(static_cast<bool>(translator), "every built-in decoder is registered");
  const Outcome first = decode(translator, which, exact.data(), dims, labels, info);
  // After a throw there is no result to check; decode has already made sure that the throw was
  // allowed.
  if (!first.threw) {
    switch (which) {
      case kClassifier:
        check_classifier(first.ok, first.result, dims, info, labels);
        break;
      case kSSD:
        check_ssd(first.ok, first.result, dims, info, labels);
        break;
      case kSegment:
        check_segment(first.ok, first.result, dims, labels);
        break;
      case kFCN:
        check_fcn(first.ok, first.result, dims, labels);
        break;
      case kOpenVINO:
      case kTensorRT:
        check_yolo(first.ok, first.result, dims, which == kTensorRT);
        break;
      case kDecoders:
        break;
    }
  }
  // The same call on the longer tensor. A decoder that lets a float past the contract affect its
  // outcome shows up as a difference between the two.
  const Outcome second = decode(translator, which, longer.data(), dims, labels, info);
  expect(first.ok == second.ok && first.threw == second.threw &&
             ksfuzz::same_result(first.result, second.result),
         "floats past the contract change nothing");
  return 0;
}
