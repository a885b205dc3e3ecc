// Trained networks from the model hub, converted by scripts/get-model.sh, on
// real photos through ksinfer and the translators: the results read back
// from the frames must name what a person sees in the photo.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"

using kestrom::ai::Result;

namespace {

const std::string models_dir = KS_HUB_MODELS_DIR;
const std::string photos_dir = KS_HUB_PHOTOS_DIR;

// A converted network's folder (scripts/get-model.sh NAME), "" with a test
// failure saying how to make it when it is not there.
std::string network_dir(const std::string& name) {
  std::string folder = name;
  for (char& c : folder) {
    if (c == ':') c = '.';
  }
  const size_t slash = folder.find('/');
  if (slash != std::string::npos) folder.replace(slash, 1, "__");
  const std::string dir = models_dir + "/" + folder;
  if (!g_file_test((dir + "/model.onnx").c_str(), G_FILE_TEST_EXISTS) ||
      !g_file_test((dir + "/labels.txt").c_str(), G_FILE_TEST_EXISTS)) {
    ADD_FAILURE() << "No converted network " << name << " in " << dir
                  << ": run `bash scripts/get-model.sh " << name << " --dir "
                  << models_dir.substr(0, models_dir.size() - 7)
                  << "` (or bash scripts/test.sh --hub)";
    return "";
  }
  return dir;
}

std::string photo(const std::string& file) {
  const std::string path = photos_dir + "/" + file;
  EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
      << path
      << " is missing: install Debian's python3-skimage (bash scripts/install-deps.sh --hub)";
  return path;
}

std::vector<std::string> read_labels(const std::string& path) {
  std::vector<std::string> labels;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) labels.push_back(line);
  return labels;
}

// The labels of classes [first, last] of a network's labels file.
std::set<std::string> labels_of(const std::string& dir, int first, int last) {
  const std::vector<std::string> labels = read_labels(dir + "/labels.txt");
  std::set<std::string> chosen;
  for (int i = first; i <= last && i < int(labels.size()); ++i) chosen.insert(labels[i]);
  return chosen;
}

// The photo decoded by pngdec. Everything runs on the calling thread, as does
// the element's teardown: the thread sanitizer cannot see a streaming
// thread's end inside the uninstrumented GStreamer and libpng.
bool decode_photo(const std::string& path, GstCaps** caps, GstBuffer** frame) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  GstHarness* d = gst_harness_new("pngdec");
  gst_harness_set_src_caps_str(d, "image/png");
  EXPECT_EQ(gst_harness_push(d, gst_buffer_new_wrapped(bytes, size)), GST_FLOW_OK);
  gst_harness_push_event(d, gst_event_new_eos());
  *frame = gst_harness_try_pull(d);
  *caps = gst_pad_get_current_caps(d->sinkpad);
  gst_harness_teardown(d);
  EXPECT_NE(*frame, nullptr) << "pngdec gave no frame of " << path;
  EXPECT_NE(*caps, nullptr);
  if (*frame != nullptr && *caps != nullptr) return true;
  if (*frame != nullptr) gst_buffer_unref(*frame);
  if (*caps != nullptr) gst_caps_unref(*caps);
  return false;
}

// One photo through `elements` (ksinfer and a translator); the frame that
// comes out, with its results, or nullptr.
GstBuffer* run_photo(const std::string& elements, const std::string& photo_path) {
  GstCaps* caps = nullptr;
  GstBuffer* input = nullptr;
  if (!decode_photo(photo_path, &caps, &input)) return nullptr;
  GstHarness* h = gst_harness_new_parse(elements.c_str());
  gst_harness_set_src_caps(h, caps);
  EXPECT_EQ(gst_harness_push(h, input), GST_FLOW_OK);
  GstBuffer* frame = gst_harness_try_pull(h);
  EXPECT_NE(frame, nullptr) << "no frame came out of " << elements;
  gst_harness_teardown(h);
  return frame;
}

const Result* only_result(GstBuffer* frame) {
  EXPECT_EQ(ks_meta_result_count(frame), 1u);
  return ks_meta_result_count(frame) == 1 ? ks_meta_result(frame, 0) : nullptr;
}

// ImageNet-1k classes of the photos' subjects, as index ranges.
constexpr int kDomesticCats[] = {281, 285};  // tabby ... Egyptian cat
constexpr int kEspresso[] = {967, 968};      // espresso, cup
constexpr int kCoffeeMug = 504;

struct PhotoCase {
  const char* photo;
  const char* what;
  std::vector<std::pair<int, int>> classes;  // accepted class ranges
};

const std::vector<PhotoCase> classifier_cases = {
    {"chelsea.png", "a cat", {{kDomesticCats[0], kDomesticCats[1]}}},
    {"coffee.png", "a cup of coffee", {{kEspresso[0], kEspresso[1]}, {kCoffeeMug, kCoffeeMug}}},
};

void expect_classifier_sees(const std::string& name) {
  const std::string dir = network_dir(name);
  if (dir.empty()) return;
  for (const PhotoCase& c : classifier_cases) {
    SCOPED_TRACE(std::string(c.photo) + " shows " + c.what);
    std::set<std::string> accepted;
    for (const auto& range : c.classes) {
      const std::set<std::string> some = labels_of(dir, range.first, range.second);
      accepted.insert(some.begin(), some.end());
    }
    ASSERT_FALSE(accepted.empty()) << "labels file of " << name << " too short";
    GstBuffer* frame = run_photo(
        "ksinfer model=" + dir + "/model.onnx ! kstrans_classifier class_num=1000 label=" + dir +
            "/labels.txt",
        photo(c.photo));
    ASSERT_NE(frame, nullptr);
    const Result* r = only_result(frame);
    if (r != nullptr) {
      ASSERT_NE(r->classifications(), nullptr);
      ASSERT_EQ(r->classifications()->size(), 1u);
      const kestrom::ai::ClassificationResult& best = r->classifications()->at(0);
      EXPECT_EQ(accepted.count(best.label), 1u) << "best class: " << best.label;
      EXPECT_GT(best.prob, 0.5f);
      EXPECT_LE(best.prob, 1.0f);
    }
    gst_buffer_unref(frame);
  }
}

TEST(HubClassifier, ResNet18NamesTheCatAndTheCup) {
  expect_classifier_sees("timm/resnet18.a1_in1k");
}

// A region of the photo, as fractions of its width and height.
struct Region {
  float x1, y1, x2, y2;
};

bool box_holds(const kestrom::ai::DetectionBoxResult& b, const Region& r) {
  return b.x1 <= r.x1 && b.y1 <= r.y1 && b.x2 >= r.x2 && b.y2 >= r.y2;
}

struct DetectionCase {
  const char* photo;
  const char* label;  // the one box of this label the photo must give
  Region inside;      // what that box must hold
  Region outside;     // what it must stay within
};

// Regions read off the photos: the astronaut's face and shoulders (not the
// helmet at the right), the cup of coffee (not the saucer's far rim), the cat.
const std::vector<DetectionCase> detection_cases = {
    {"astronaut.png", "person", {0.34f, 0.12f, 0.54f, 0.55f}, {0.0f, 0.0f, 0.8f, 1.01f}},
    {"coffee.png", "cup", {0.35f, 0.15f, 0.62f, 0.55f}, {0.15f, 0.0f, 0.8f, 0.8f}},
    {"chelsea.png", "cat", {0.2f, 0.2f, 0.8f, 0.9f}, {-0.05f, -0.05f, 1.05f, 1.05f}},
};

TEST(HubDetector, DetrBoxesThePersonTheCupAndTheCat) {
  const std::string name = "facebook/detr-resnet-50";
  const std::string dir = network_dir(name);
  if (dir.empty()) return;
  for (const DetectionCase& c : detection_cases) {
    SCOPED_TRACE(std::string(c.photo) + ": " + c.label);
    GstBuffer* frame = run_photo(
        "ksinfer model=" + dir +
            "/model.onnx ! kstrans_ssd max_count=100 threshold=0.9 label=" + dir + "/labels.txt",
        photo(c.photo));
    ASSERT_NE(frame, nullptr);
    const Result* r = only_result(frame);
    if (r != nullptr) {
      ASSERT_NE(r->boxes(), nullptr);
      ASSERT_EQ(r->boxes()->size(), 1u);
      std::vector<kestrom::ai::DetectionBoxResult> found;
      for (const kestrom::ai::DetectionBoxResult& b : r->boxes()->at(0)) {
        EXPECT_GT(b.prob, 0.9f);
        EXPECT_LE(b.prob, 1.0f);
        if (b.obj_label == c.label) found.push_back(b);
      }
      ASSERT_EQ(found.size(), 1u) << "boxes labelled " << c.label;
      const kestrom::ai::DetectionBoxResult& b = found[0];
      EXPECT_TRUE(box_holds(b, c.inside))
          << "box (" << b.x1 << ", " << b.y1 << ") - (" << b.x2 << ", " << b.y2 << ")";
      EXPECT_TRUE(b.x1 >= c.outside.x1 && b.y1 >= c.outside.y1 && b.x2 <= c.outside.x2 &&
                  b.y2 <= c.outside.y2)
          << "box (" << b.x1 << ", " << b.y1 << ") - (" << b.x2 << ", " << b.y2 << ")";
    }
    gst_buffer_unref(frame);
  }
}

// The classifier applied at every cell of its last feature map, through
// kstrans_segment: the cat photo's map holds cat classes over the cat (the
// middle of the picture, which the cat fills), more than any other class.
TEST(HubDenseClassifier, CatCellsCoverTheCat) {
  const std::string name = "timm/resnet18.a1_in1k:dense";
  const std::string dir = network_dir(name);
  if (dir.empty()) return;
  constexpr int kGrid = 16;  // 512 / 32
  const std::set<std::string> cats = labels_of(dir, kDomesticCats[0], kDomesticCats[1]);
  GstBuffer* frame = run_photo("ksinfer model=" + dir +
                                   "/model.onnx ! kstrans_segment class_num=1000 blob_width=16 "
                                   "blob_height=16 label=" +
                                   dir + "/labels.txt",
                               photo("chelsea.png"));
  ASSERT_NE(frame, nullptr);
  const Result* r = only_result(frame);
  if (r != nullptr) {
    ASSERT_NE(r->segments(), nullptr);
    const kestrom::ai::Segments& segments = *r->segments();
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].size(), size_t(kGrid));
    std::map<std::string, int> counts;
    int cat_cells = 0, cells = 0;
    for (int y = kGrid / 4; y < kGrid * 3 / 4; ++y) {
      ASSERT_EQ(segments[0][y].size(), size_t(kGrid));
      for (int x = kGrid / 4; x < kGrid * 3 / 4; ++x) {
        const std::string& label = segments[0][y][x].label;
        ++counts[label];
        cat_cells += cats.count(label) ? 1 : 0;
        ++cells;
      }
    }
    int most_other = 0;
    for (const auto& [label, n] : counts) {
      if (!cats.count(label)) most_other = std::max(most_other, n);
    }
    EXPECT_GE(cat_cells * 3, cells) << cat_cells << " of " << cells << " middle cells are cats";
    EXPECT_GT(cat_cells, most_other);
  }
  gst_buffer_unref(frame);
}

}  // namespace
