// The example lines of every translator in examples/README.md, run as they
// stand on the example tensors and networks; the JSON Lines must match the
// example scenes. A translator that cannot be made fails its row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "example_tensors.h"
#include "gst_test_support.h"
#include "platform_test_support.h"

using nlohmann::json;

namespace {

// The README's relative paths are joined to these two absolute roots, so the tests do not depend
// on the working folder.
const std::string source_dir = KS_SOURCE_DIR;
const std::string binary_dir = KS_BINARY_DIR;

// An unreadable file gives an empty list, which run_example later reports as a missing example
// line.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The first launch line after the heading "## <element>".
std::string readme_line(const std::string& element) {
  bool in_section = false;
  for (const std::string& line : read_lines(source_dir + "/examples/README.md")) {
    // Each "## " line decides afresh whether the section is the wanted one, and the whole line has
    // to match, so "## kstrans_ssd" and "## ksinfer: kstrans_ssd" stay apart. A "### " subheading
    // does not start with "## " and leaves the section open.
    if (line.rfind("## ", 0) == 0) in_section = line == "## " + element;
    if (in_section && line.rfind("gst-launch-1.0 ", 0) == 0) return line;
  }
  return "";
}

// The search resumes after the inserted text. This matters because a replacement may contain the
// pattern's own words again, as when "build/" becomes an absolute path.
void replace_all(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The line as a description that runs from any folder and writes its JSON
// Lines to `jsonl`.
std::string runnable(std::string line, const std::string& jsonl) {
  // The order counts: "-q " is at the front only once the program name is gone. What is left is
  // the bare description that gst_parse_launch takes.
  for (const char* prefix : {"gst-launch-1.0 ", "-q "}) {
    if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
  }
  replace_all(&line, "location=build/", "location=" + binary_dir + "/");
  replace_all(&line, "label=examples/", "label=" + source_dir + "/examples/");
  replace_all(&line, "model=build/", "model=" + binary_dir + "/");
  const std::string dump = "ksmetadump location=";
  // Searching for the element name together with its property leaves the `location` of other
  // elements alone. It needs `location` to be the first property after ksmetadump.
  const size_t at = line.find(dump);
  if (at != std::string::npos) {
    const size_t end = line.find(' ', at + dump.size());
    // If the path is the last word, `end` is npos and the oversized count is clipped to the end of
    // the line.
    line.replace(at + dump.size(), end - (at + dump.size()), jsonl);
  }
  return line;
}

// Runs the README line of `element` and returns its JSON Lines, one per frame.
std::vector<json> run_example(const char* element) {
  const std::string line = readme_line(element);
  // The function returns a value, so the fatal ASSERT macros cannot be used here; failures are
  // recorded and the run goes on.
  EXPECT_FALSE(line.empty()) << "no example line for " << element;
  kstest::TempFile jsonl("", ".jsonl");
  const kstest::PipelineOutcome outcome = kstest::run_pipeline(runnable(line, jsonl.path()));
  EXPECT_TRUE(outcome.reached_eos) << outcome.error;
  // Read only after run_pipeline has taken the pipeline to NULL and released it, and before
  // `jsonl` goes out of scope.
  return kstest::read_json_lines(jsonl.path());
}

// The one result of a frame, from the translator (default element names
// come from the type name: "kstranssegment0"); nullptr when there is not
// exactly one.
const json* only_result(const json& frame, const std::string& type_name) {
  // The returned pointer refers into `frame`, so it is valid only as long as the caller keeps that
  // frame.
  const json& results = frame.at("results");
  EXPECT_EQ(results.size(), 1u) << frame.dump();
  if (results.size() != 1) return nullptr;
  // GStreamer numbers default names per type and per process. A second translator of the same type
  // in one process would be called "...1" and fail here.
  EXPECT_EQ(results[0]["element"], type_name + "0");
  return &results[0];
}

// JSON numbers are read as doubles. Narrowing them first lets them equal the scene's floats
// exactly: 0.9f reads back as 0.89999998 and would not equal a double 0.9.
float as_float(const json& j) { return static_cast<float>(j.get<double>()); }

// What one frame's result must hold, given the frame's JSON and its number.
using FrameCheck = void (*)(const json& frame, const json& result, int k);

void classifier_frame(const json& frame, const json& r, int k) {
  const std::vector<std::string> labels = {"cat", "dog", "bird", "fish", "horse"};
  EXPECT_EQ(frame["frame"], k);
  EXPECT_EQ(r["type"], 1);
  ASSERT_EQ(r["classifications"].size(), 1u);
  const json& c = r["classifications"][0];
  EXPECT_EQ(c["label"], labels[ksexamples::classifier_winner(k)]);
  EXPECT_EQ(as_float(c["prob"]), ksexamples::classifier_score(k));
}

void ssd_frame(const json&, const json& r, int k) {
  const std::vector<std::string> labels = {"background", "person", "bicycle", "car", "dog"};
  EXPECT_EQ(r["type"], 2);
  ASSERT_EQ(r["boxes"].size(), 1u);
  const json& boxes = r["boxes"][0];
  // Counts only the detections that are kept, since ids are expected without gaps: confidences
  // 0.9, 0.5 and 0.85 would give ids 0 and 1 to the first and third.
  int id = 0;
  for (const ksexamples::Detection& d : ksexamples::ssd_scene(k)) {
    // The bound is strict, so a detection at exactly 0.8 must be absent from the result too.
    if (d.confidence <= 0.8f) continue;
    // Indexing a const JSON array past its end is undefined, so a missing box has to stop the
    // check here.
    ASSERT_LT(size_t(id), boxes.size());
    const json& b = boxes[id];
    EXPECT_EQ(b["obj_id"], id);
    EXPECT_EQ(b["obj_label"], labels[d.class_id]);
    EXPECT_EQ(as_float(b["prob"]), d.confidence);
    EXPECT_EQ(as_float(b["x1"]), d.x1);
    EXPECT_EQ(as_float(b["y1"]), d.y1);
    EXPECT_EQ(as_float(b["x2"]), d.x2);
    EXPECT_EQ(as_float(b["y2"]), d.y2);
    ++id;
  }
  // Catches surplus boxes, which the loop over the scene would not notice.
  EXPECT_EQ(boxes.size(), size_t(id));
}

void yolo_frame(const json&, const json& r, int k) {
  const std::vector<std::string> labels = {"person", "car"};
  ASSERT_EQ(r["boxes"].size(), 1u);
  const json& boxes = r["boxes"][0];
  const std::vector<ksexamples::YoloObject> scene = ksexamples::yolo_scene(k);
  ASSERT_EQ(boxes.size(), scene.size());
  for (size_t i = 0; i < scene.size(); ++i) {  // the scene lists them by falling prob
    const ksexamples::YoloObject& o = scene[i];
    // Anchors are in input pixels and boxes in fractions of the input. An anchor 104 wide on an
    // input of 416 would give w = 0.25, and a centre at 0.5 then puts the sides at 0.375 and
    // 0.625.
    const float w = ksexamples::kYoloAnchors[o.slot][0] / ksexamples::kYoloInput;
    const float h = ksexamples::kYoloAnchors[o.slot][1] / ksexamples::kYoloInput;
    const json& b = boxes[i];
    EXPECT_EQ(b["obj_label"], labels[o.class_id]);
    EXPECT_NEAR(as_float(b["prob"]), o.prob, 1e-6);
    // The corners are worked out here from centre and size, so they are compared with a tolerance
    // instead of exactly as in ssd_frame.
    EXPECT_NEAR(as_float(b["x1"]), o.cx - w / 2, 1e-5);
    EXPECT_NEAR(as_float(b["y1"]), o.cy - h / 2, 1e-5);
    EXPECT_NEAR(as_float(b["x2"]), o.cx + w / 2, 1e-5);
    EXPECT_NEAR(as_float(b["y2"]), o.cy + h / 2, 1e-5);
  }
}

// Checks one segmentation map against its class ids and label list.
void expect_map(const json& map, int rows, int cols, const std::vector<int>& classes,
                const std::vector<std::string>& labels) {
  EXPECT_EQ(map["rows"], rows);
  EXPECT_EQ(map["cols"], cols);
  // The ids form one flat list, row after row, so a shifted or transposed map fails even when its
  // class counts are right.
  EXPECT_EQ(map["class_id"].get<std::vector<int>>(), classes);
  // Only classes that occur in the map are expected to have a label: ids {0, 2, 0} with the
  // segment labels give {"0": "background", "2": "road"}. Each id must be a valid index into
  // `labels`.
  json expected_labels = json::object();
  for (int c : classes) expected_labels[std::to_string(c)] = labels[c];
  EXPECT_EQ(map["labels"], expected_labels);
}

void segment_frame(const json&, const json& r, int k) {
  const std::vector<std::string> labels = {"background", "sky", "road", "car"};
  EXPECT_EQ(r["type"], 3);
  ASSERT_EQ(r["segments"].size(), 1u);
  expect_map(r["segments"][0], ksexamples::kSegmentHeight, ksexamples::kSegmentWidth,
             ksexamples::segment_classes(k), labels);
}

void fcn_frame(const json&, const json& r, int k) {
  using namespace ksexamples;
  const std::vector<std::string> labels = {"background", "person", "dog"};
  // Blob cells per input pixel. With a blob 4 wide and an input 8 wide this is 0.5, so pixel 5
  // falls at 2.5 and takes cell 2.
  const float sx = float(kFcnBlobWidth) / float(kFcnInputWidth);
  const float sy = float(kFcnBlobHeight) / float(kFcnInputHeight);
  const std::vector<int> grid = fcn_grid(k);
  std::vector<int> enlarged;
  for (int y = 0; y < kFcnInputHeight; ++y) {
    for (int x = 0; x < kFcnInputWidth; ++x) {
      // Truncation picks the cell, with no blending between neighbours, because class ids cannot
      // be averaged. Pixels are appended row by row, the order expect_map compares.
      enlarged.push_back(grid[int(float(y) * sy) * kFcnBlobWidth + int(float(x) * sx)]);
    }
  }
  ASSERT_EQ(r["segments"].size(), 1u);
  expect_map(r["segments"][0], kFcnInputHeight, kFcnInputWidth, enlarged, labels);
}

void pose_frame(const json&, const json& r, int) {
  // The position in this list is the keypoint's id, so its order must match that of
  // pose_keypoints().
  const char* names[] = {
      "nose",           "left_eye",   "right_eye",   "left_ear",   "right_ear",   "left_shoulder",
      "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip",
      "right_hip",      "left_knee",  "right_knee",  "left_ankle", "right_ankle", "neck"};
  ASSERT_EQ(r["boxes"].size(), 1u);
  const json& records = r["boxes"][0];
  // Keypoints come first and limbs after them; both loops below rely on that split and on this
  // size check.
  ASSERT_EQ(records.size(), size_t(ksexamples::kPoseParts + 17)) << "18 keypoints, 17 limbs";
  for (int c = 0; c < ksexamples::kPoseParts; ++c) {
    const json& p = records[c];
    const ksexamples::GridPoint at = ksexamples::pose_keypoints()[c];
    EXPECT_EQ(p["obj_id"], c);
    EXPECT_EQ(p["obj_label"], names[c]);
    EXPECT_EQ(p["meta"], "pose");
    // A keypoint is expected at the middle of its grid cell, hence the half: column 3 of a grid of
    // 56 would give 3.5 / 56 = 0.0625.
    EXPECT_NEAR(as_float(p["x1"]), (at.col + 0.5f) / ksexamples::kPoseGrid, 1e-5);
    EXPECT_NEAR(as_float(p["y1"]), (at.row + 0.5f) / ksexamples::kPoseGrid, 1e-5);
  }
  // Of the limb records only the class label is checked, not their end points.
  for (size_t i = ksexamples::kPoseParts; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["class_label"], "pose");
  }
}

struct PipelineRow {
  const char* name;       // test name
  const char* element;    // README section and factory
  const char* type_name;  // lower-cased GObject type: the default element name's stem
  // Also the exact number of JSON lines the run must produce.
  int frames;
  FrameCheck check;
};

// Factory and type names are listed separately because one does not always follow from the other:
// kstrans_posenet makes elements called kstranspose0.
const PipelineRow pipeline_rows[] = {
    {"Classifier", "kstrans_classifier", "kstransclassifier", ksexamples::kClassifierFrames,
     classifier_frame},
    {"SSD", "kstrans_ssd", "kstransssd", ksexamples::kSsdFrames, ssd_frame},
    {"Yolo", "kstrans_yolo", "kstransyolo", ksexamples::kYoloFrames, yolo_frame},
    {"Segment", "kstrans_segment", "kstranssegment", ksexamples::kSegmentFrames, segment_frame},
    {"FCN", "kstrans_fcn", "kstransfcn", ksexamples::kFcnFrames, fcn_frame},
    {"Pose", "kstrans_posenet", "kstranspose", 2, pose_frame},
};

// Test names show the element instead of the row's bytes.
void PrintTo(const PipelineRow& row, std::ostream* os) { *os << row.element; }

class TranslatorPipelines : public ::testing::TestWithParam<PipelineRow> {};

TEST_P(TranslatorPipelines, ReadmeLineMatchesTheScene) {
  const PipelineRow& row = GetParam();
  // Looked up first so that a plugin that did not load is reported as such, and not as a parse
  // error of the launch line.
  GstElementFactory* factory = gst_element_factory_find(row.element);
  ASSERT_NE(factory, nullptr) << "no element " << row.element << ": its plugin did not load";
  gst_object_unref(factory);
  const std::vector<json> frames = run_example(row.element);
  ASSERT_EQ(frames.size(), size_t(row.frames));
  for (int k = 0; k < row.frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const json* found = only_result(frames[k], row.type_name);
    ASSERT_NE(found, nullptr);
    // A failed ASSERT inside the check ends only that check; the loop goes on, and the trace above
    // says which frame it was.
    row.check(frames[k], *found, k);
  }
}

// The result becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
std::string row_name(const ::testing::TestParamInfo<PipelineRow>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, TranslatorPipelines, ::testing::ValuesIn(pipeline_rows),
                         row_name);

// The ksinfer line of every translator runs as written on its made network:
// each frame carries the translator's result, of the translator's kind. One
// line per test, so that each runs in a process of its own.
struct KsInferLine {
  const char* element;
  const char* type_name;
  int type;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as KsInferLine.
void PrintTo(const KsInferLine& l, std::ostream* os) { *os << l.element; }

class KsInferLines : public ::testing::TestWithParam<KsInferLine> {};

TEST_P(KsInferLines, Run) {
  const KsInferLine& l = GetParam();
  // The prefix selects the README section "## ksinfer: <element>" instead of the one that replays
  // example tensors.
  const std::vector<json> frames = run_example((std::string("ksinfer: ") + l.element).c_str());
  // Without this, a run that wrote no frames would skip the loop and pass.
  ASSERT_FALSE(frames.empty());
  for (const json& frame : frames) {
    const json* found = only_result(frame, l.type_name);
    ASSERT_NE(found, nullptr);
    // Only the kind of result is compared, not its values: 1 goes with classifications, 2 with
    // boxes and 3 with segments.
    EXPECT_EQ((*found)["type"], l.type);
  }
}

INSTANTIATE_TEST_SUITE_P(TranslatorPipelines, KsInferLines,
                         ::testing::Values(KsInferLine{"kstrans_ssd", "kstransssd", 2},
                                           KsInferLine{"kstrans_yolo", "kstransyolo", 2},
                                           KsInferLine{"kstrans_segment", "kstranssegment", 3},
                                           KsInferLine{"kstrans_fcn", "kstransfcn", 3},
                                           KsInferLine{"kstrans_classifier", "kstransclassifier",
                                                       1}),
                         [](const ::testing::TestParamInfo<KsInferLine>& test) {
                           return std::string(test.param.element);
                         });

}  // namespace
