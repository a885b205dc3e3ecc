// Every translator while an application thread keeps setting (and reading)
// every property, label files and layout texts included: each buffer list
// must be decoded with one consistent copy of the properties, never with
// values from two moments. Meant for the ThreadSanitizer build, which also
// reports any unguarded access; the other builds check the copies.
//
// The setter works in rounds: round r sets every property, one after the
// other, to its value for r (each property has a few values, used in turn).
// So at any moment the properties before some point hold round r's values
// and the rest round r - 1's. A copy taken at one moment has that shape; a
// copy that mixed two moments would, in general, not. The copy a list used
// is seen by a decoder registered in place of the element's (for the four
// registry elements) or in the element's ready-to-translate line (YOLO,
// pose).
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "trans_map.h"

namespace ai = kestrom::ai;

namespace {

// One property: the texts the setter gives it in turn, and how each shows
// in a copy.
struct Property {
  std::string name;
  std::vector<std::string> set;
  std::vector<std::string> seen;
};

// A copy as observed: property name to how its value shows. A property a
// copy does not show is absent.
using Observed = std::map<std::string, std::string>;

// True when `copy` equals the properties at some moment of the rounds: the
// first k properties at round r, the others at round r - 1.
bool one_moment(const std::vector<Property>& properties, const Observed& copy) {
  for (size_t round = 1; round <= 12; ++round) {
    for (size_t k = 0; k <= properties.size(); ++k) {
      bool fits = true;
      for (size_t j = 0; j < properties.size() && fits; ++j) {
        const Property& p = properties[j];
        auto it = copy.find(p.name);
        if (it == copy.end()) continue;
        const size_t r = j < k ? round : round - 1;
        fits = it->second == p.seen[r % p.seen.size()];
      }
      if (fits) return true;
    }
  }
  return false;
}

std::string describe(const Observed& copy) {
  std::string text;
  for (const auto& kv : copy) text += kv.first + "=" + kv.second + " ";
  return text;
}

// Label files whose lines tell them apart.
struct LabelFiles {
  LabelFiles() {
    for (int v = 0; v < 4; ++v) {
      std::string lines;
      for (int i = 0; i <= v; ++i) lines += "v" + std::to_string(v) + "\n";
      files.push_back(std::make_unique<kstest::TempFile>(lines));
    }
  }
  Property property() const {
    Property p{"label", {}, {}};
    for (int v = 0; v < 4; ++v) {
      p.set.push_back(files[v]->path());
      std::string seen;
      for (int i = 0; i <= v; ++i) seen += (i > 0 ? "|v" : "v") + std::to_string(v);
      p.seen.push_back(seen);
    }
    return p;
  }
  std::vector<std::unique_ptr<kstest::TempFile>> files;
};

std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (size_t i = 0; i < labels.size(); ++i) text += (i > 0 ? "|" : "") + labels[i];
  return text;
}

std::string float_text(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// Property values as the setter's texts: the same text shows the same way.
Property plain(const std::string& name, std::vector<std::string> values) {
  return {name, values, values};
}

// What the registered stand-in decoders saw, on the streaming thread (the
// test's own, which pushes the lists).
std::vector<Observed> decoded;

bool observe_classifier(const void*, const std::vector<int>& dims,
                        const std::vector<std::string>& labels, const ai::TranslateInfo&,
                        ai::Result& result) {
  decoded.push_back({{"batch_num", std::to_string(dims[0])},
                     {"class_num", std::to_string(dims[1])},
                     {"label", joined(labels)}});
  result.make_classifications().resize(1);
  return true;
}

bool observe_ssd(const void*, const std::vector<int>& dims, const std::vector<std::string>& labels,
                 const ai::TranslateInfo& info, ai::Result& result) {
  decoded.push_back({{"batch_num", std::to_string(dims[0])},
                     {"max_count", std::to_string(dims[2])},
                     {"threshold", float_text(ai::info_float(info, "threshold", -1.0f))},
                     {"label", joined(labels)}});
  result.make_boxes().resize(1);
  return true;
}

bool observe_segment(const void*, const std::vector<int>& dims,
                     const std::vector<std::string>& labels, const ai::TranslateInfo&,
                     ai::Result& result) {
  const bool max_only = dims.size() == 3;
  Observed copy = {{"batch_num", std::to_string(dims[0])},
                   {"blob_height", std::to_string(dims[max_only ? 1 : 2])},
                   {"blob_width", std::to_string(dims[max_only ? 2 : 3])},
                   {"only_max_prob", max_only ? "true" : "false"},
                   {"label", joined(labels)}};
  // The class count is not in the dims of the class-index form.
  if (!max_only) copy["class_num"] = std::to_string(dims[1]);
  decoded.push_back(copy);
  result.make_segments();
  return true;
}

bool observe_fcn(const void*, const std::vector<int>& dims, const std::vector<std::string>& labels,
                 const ai::TranslateInfo&, ai::Result& result) {
  decoded.push_back({{"batch_num", std::to_string(dims[0])},
                     {"input_height", std::to_string(dims[2])},
                     {"input_width", std::to_string(dims[3])},
                     {"class_num", std::to_string(dims[4])},
                     {"blob_height", std::to_string(dims[5])},
                     {"blob_width", std::to_string(dims[6])},
                     {"label", joined(labels)}});
  result.make_segments();
  return true;
}

// "Ready to translate ... with name value, name value, ..." as a copy.
Observed from_ready_line(const std::string& line) {
  Observed copy;
  const size_t with = line.find(" with ");
  if (with == std::string::npos) return copy;
  size_t at = with + 6;
  while (at < line.size()) {
    size_t end = line.find(", ", at);
    if (end == std::string::npos) end = line.size();
    const std::string field = line.substr(at, end - at);
    const size_t space = field.find(' ');
    if (space != std::string::npos) copy[field.substr(0, space)] = field.substr(space + 1);
    at = end + 2;
  }
  return copy;
}

struct Case {
  const char* element;
  std::vector<Property> properties;
  size_t tensor_floats;
  // The registry element's topology and observing decoder; none for the
  // elements that log their copy.
  ai::Topology topology;
  ai::Translator observer;
  const char* ready_line;  // start of the ready-to-translate line
};

std::vector<Case> cases(const LabelFiles& labels) {
  const std::vector<std::string> batches = {"1", "2", "3", "4"};
  std::vector<Case> all;
  all.push_back(
      {"kstrans_classifier",
       {plain("batch_num", batches), plain("class_num", {"5", "6", "7", "8"}), labels.property()},
       64,
       ai::Topology::Classifier,
       observe_classifier,
       nullptr});
  all.push_back({"kstrans_ssd",
                 {plain("batch_num", batches), plain("max_count", {"2", "3", "4", "5"}),
                  plain("threshold", {"0.1", "0.2", "0.3", "0.4"}), labels.property()},
                 256,
                 ai::Topology::SSD,
                 observe_ssd,
                 nullptr});
  all.push_back(
      {"kstrans_segment",
       {plain("batch_num", batches), plain("class_num", {"2", "3", "4", "5"}),
        plain("blob_width", {"2", "3", "4", "5"}), plain("blob_height", {"3", "4", "5", "6"}),
        plain("only_max_prob", {"false", "true"}), labels.property()},
       4 * 5 * 5 * 6,
       ai::Topology::Segment,
       observe_segment,
       nullptr});
  all.push_back(
      {"kstrans_fcn",
       {plain("batch_num", batches), plain("class_num", {"2", "3", "4", "5"}),
        plain("input_width", {"8", "9", "10", "11"}),
        plain("input_height", {"12", "13", "14", "15"}), plain("blob_width", {"2", "3", "4", "5"}),
        plain("blob_height", {"3", "4", "5", "6"}), labels.property()},
       4 * 5 * 5 * 6,
       ai::Topology::FCN,
       observe_fcn,
       nullptr});
  all.push_back({"kstrans_yolo",
                 {plain("batch_num", batches),
                  plain("class_num", {"1", "2", "3", "4"}),
                  {"blob_size", {"1", "2 blobs", "3", "4"}, {"1x1", "2x2", "3x3", "4x4"}},
                  {"mask", {"(0)", " (1)", "(2),", "x(3)"}, {"(0)", "(1)", "(2)", "(3)"}},
                  {"anchor",
                   {"(10,11),(12,13),(14,15),(16,17)", "(20,21),(22,23),(24,25),(26,27)",
                    "(30,31),(32,33),(34,35),(36,37)", "(40,41),(42,43),(44,45),(46,47)"},
                   {"(10,11)(12,13)(14,15)(16,17)", "(20,21)(22,23)(24,25)(26,27)",
                    "(30,31)(32,33)(34,35)(36,37)", "(40,41)(42,43)(44,45)(46,47)"}},
                  plain("input_width", {"100", "101", "102", "103"}),
                  plain("input_height", {"200", "201", "202", "203"}),
                  plain("threshold", {"0.5", "0.6", "0.7", "0.9"}),
                  {"use-sigmoid", {"false", "true"}, {"0", "1"}},
                  {"label", labels.property().set, {"1", "2", "3", "4"}}},
                 4 * 9 * 16,
                 ai::Topology::Classifier,
                 nullptr,
                 "Ready to translate yolo inference result with "});
  all.push_back({"kstrans_posenet",
                 {plain("batch_num", batches),
                  {"blob_size",
                   {"18,42", "18x1,42", "18x2 42x3", "18x3,42x4"},
                   {"18x18,42x42", "18x1,42x42", "18x2,42x3", "18x3,42x4"}},
                  plain("threshold", {"0.1", "0.2", "0.3", "0.4"}),
                  {"save-body-parts", {"false", "true"}, {"0", "1"}}},
                 (18 + 42) * 56 * 56,
                 ai::Topology::Classifier,
                 nullptr,
                 "Ready to translate pose of "});
  return all;
}

void set_round(GstElement* element, const std::vector<Property>& properties, size_t round) {
  for (const Property& p : properties) {
    gst_util_set_object_arg(G_OBJECT(element), p.name.c_str(), p.set[round % p.set.size()].c_str());
  }
}

// The YOLO line shows the label count; the names of the yolo copy's fields
// are the property names, batch and class included.
Observed yolo_copy(Observed line) {
  auto labels = line.find("labels");
  if (labels != line.end()) {
    line["label"] = labels->second;
    line.erase(labels);
  }
  return line;
}

}  // namespace

class Concurrency : public ::testing::TestWithParam<int> {};

TEST_P(Concurrency, EveryListUsesOneCopyOfTheProperties) {
  LabelFiles labels;
  const Case c = cases(labels)[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.element);
  GstHarness* h = gst_harness_new(c.element);
  ASSERT_NE(h, nullptr);
  gst_harness_set_src_caps_str(h,
                               "video/x-raw, format=(string)GRAY8, width=(int)4, "
                               "height=(int)4, framerate=(fraction)30/1");
  set_round(h->element, c.properties, 0);
  std::unique_ptr<kstest::LogCapture> log;
  if (c.observer) {
    // After the element's own init_supports, which would put the built-in back.
    ASSERT_TRUE(ai::registry_translator(c.observer, c.topology, ai::Engine::Generic));
  } else {
    log = std::make_unique<kstest::LogCapture>(
        std::string(c.element) == "kstrans_yolo" ? "kstrans_yolo" : "kstrans_posenet");
  }
  decoded.clear();

  std::atomic<bool> stop{false};
  std::atomic<size_t> writes{0};
  GstElement* element = h->element;
  std::thread setter([&] {
    for (size_t round = 1; !stop; ++round) {
      for (const Property& p : c.properties) {
        gst_util_set_object_arg(G_OBJECT(element), p.name.c_str(),
                                p.set[round % p.set.size()].c_str());
        // Reading races with the streaming thread too.
        GParamSpec* spec =
            g_object_class_find_property(G_OBJECT_GET_CLASS(element), p.name.c_str());
        GValue value = G_VALUE_INIT;
        g_value_init(&value, spec->value_type);
        g_object_get_property(G_OBJECT(element), p.name.c_str(), &value);
        g_value_unset(&value);
        ++writes;
        std::this_thread::yield();
      }
    }
  });

  const std::vector<float> tensor(c.tensor_floats, 0.0f);
  constexpr int kLists = 200;
  for (int i = 0; i < kLists; ++i) {
    // Some writes between two lists, whatever the scheduling.
    const size_t before = writes;
    while (writes < before + 2) std::this_thread::yield();
    ASSERT_EQ(kstest::push_frame_and_tensor(h, tensor), GST_FLOW_OK);
    GstBuffer* frame = gst_harness_pull(h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(ks_meta_result_count(frame), 1u) << "list " << i;
    gst_buffer_unref(frame);
  }
  stop = true;
  setter.join();

  std::vector<Observed> copies = decoded;
  if (log) {
    copies.clear();
    for (const auto& line : log->lines()) {
      if (line.text.rfind(c.ready_line, 0) != 0) continue;
      Observed copy = from_ready_line(line.text);
      copies.push_back(std::string(c.element) == "kstrans_yolo" ? yolo_copy(copy) : copy);
    }
  }
  EXPECT_EQ(copies.size(), static_cast<size_t>(kLists));
  size_t different = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_TRUE(one_moment(c.properties, copies[i])) << "list " << i << ": " << describe(copies[i]);
    if (i > 0 && copies[i] != copies[i - 1]) ++different;
  }
  // The lists really saw the properties change.
  EXPECT_GT(different, 0u);
  gst_harness_teardown(h);
  ai::init_supports();
}

std::string case_name(const ::testing::TestParamInfo<int>& param) {
  static const char* const names[] = {"Classifier", "SSD", "Segment", "FCN", "Yolo", "Pose"};
  return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(Translators, Concurrency, ::testing::Range(0, 6), case_name);

// Elements created on one thread fill the registry (init_supports) while
// another element looks its decoder up for every list: every lookup finds it.
TEST(RegistryConcurrency, LookupsWhileElementsRegisterTheDecoders) {
  GstHarness* h = gst_harness_new("kstrans_classifier");
  ASSERT_NE(h, nullptr);
  gst_harness_set_src_caps_str(h,
                               "video/x-raw, format=(string)GRAY8, width=(int)4, "
                               "height=(int)4, framerate=(fraction)30/1");
  g_object_set(h->element, "class_num", 4, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> created{0};
  std::thread creator([&] {
    static const char* const registry_elements[] = {"kstrans_classifier", "kstrans_ssd",
                                                    "kstrans_segment", "kstrans_fcn"};
    for (int i = 0; !stop; ++i) {
      GstElement* e = gst_element_factory_make(registry_elements[i % 4], nullptr);
      gst_object_unref(e);
      ++created;
    }
  });
  const std::vector<float> tensor = {0.1f, 0.7f, 0.2f, 0.0f};
  for (int i = 0; i < 300; ++i) {
    const int before = created;
    while (created < before + 1) std::this_thread::yield();
    ASSERT_EQ(kstest::push_frame_and_tensor(h, tensor), GST_FLOW_OK);
    GstBuffer* frame = gst_harness_pull(h);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(ks_meta_result_count(frame), 1u) << "list " << i;
    EXPECT_EQ(ks_meta_result(frame, 0)->classifications()->front().label, "1");
    gst_buffer_unref(frame);
  }
  stop = true;
  creator.join();
  gst_harness_teardown(h);
}
