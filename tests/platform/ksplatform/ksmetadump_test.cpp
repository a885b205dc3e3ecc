// ksmetadump: the JSON Lines it writes, parsed back with a JSON parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "platform_test_support.h"

using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;
using kestrom::ai::SegmentResult;
using nlohmann::json;

namespace {

// The raw text ksmetadump writes for `buffers` (taken over).
std::string dump_text(const std::vector<GstBuffer*>& buffers) {
  // The path goes into the pipeline text unquoted, so it must hold no spaces:
  // gst_harness_new_parse would split it into two tokens.
  kstest::TempFile file("", ".jsonl");
  GstHarness* h = gst_harness_new_parse(("ksmetadump location=" + file.path()).c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw");
  // One push, one pull, in step. The push takes over the input buffer, and the pull hands back a
  // reference that has to be dropped here, so callers must not touch their buffers afterwards.
  for (GstBuffer* b : buffers) {
    EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    gst_buffer_unref(gst_harness_pull(h));
  }
  gst_harness_teardown(h);  // closes the file
  // Reading has to wait for the teardown above, since text still held in the writer's buffer would
  // be missing from the file. Binary mode keeps the bytes exactly as written.
  std::ifstream in(file.path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits the text at each newline and parses every piece by itself, so an empty or broken line
// throws and fails the calling test. The newline that ends the last line adds no entry: "a\nb\n"
// gives two.
std::vector<json> dump(const std::vector<GstBuffer*>& buffers) {
  std::stringstream text(dump_text(buffers));
  std::vector<json> lines;
  std::string line;
  while (std::getline(text, line)) lines.push_back(json::parse(line));
  return lines;
}

// A float as read back: the parser's double, narrowed again.
float as_float(const json& j) { return static_cast<float>(j.get<double>()); }

// Leaves class_id, class_label and meta at their defaults, which the "person" record below expects
// to read back as 0 and "". The label arrives as a C string and would end at a NUL, so a label
// with one inside must be assigned to obj_label afterwards.
DetectionBoxResult box(int id, const char* label, float x1, float y1, float x2, float y2,
                       float prob) {
  DetectionBoxResult b;
  b.obj_id = id;
  b.obj_label = label;
  b.x1 = x1;
  b.y1 = y1;
  b.x2 = x2;
  b.y2 = y2;
  b.prob = prob;
  return b;
}

TEST(KsMetaDump, FramesCountFromZeroWithPtsOrNull) {
  std::vector<GstBuffer*> buffers;
  // GST_CLOCK_TIME_NONE is the largest 64-bit value and has to come out as null, not as that
  // number. Three seconds is 3000000000 ns, too big for a signed or unsigned 32-bit reading to go
  // unnoticed when signed. The frame without a time still takes number 1.
  for (GstClockTime pts : {GstClockTime(5), GST_CLOCK_TIME_NONE, GstClockTime(3 * GST_SECOND)}) {
    GstBuffer* b = kstest::frame_buffer();
    GST_BUFFER_PTS(b) = pts;
    buffers.push_back(b);
  }
  const std::vector<json> lines = dump(buffers);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], json::parse(R"({"frame": 0, "pts": 5, "results": []})"));
  EXPECT_EQ(lines[1], json::parse(R"({"frame": 1, "pts": null, "results": []})"));
  EXPECT_EQ(lines[2], json::parse(R"({"frame": 2, "pts": 3000000000, "results": []})"));
}

TEST(KsMetaDump, WritesEveryResultTypeInAttachOrder) {
  // The pads are made in one order and attached in another: ssd, classifier, segment, which gives
  // the types 2, 1, 3. Output sorted by type or by pad name would therefore fail the index checks
  // below.
  kstest::TranslatorPad classifier("kstrans_classifier0"), ssd("kstrans_ssd0"),
      segment("kstrans_segment0");
  GstBuffer* buffer = kstest::frame_buffer();
  GST_BUFFER_PTS(buffer) = 40;

  Result boxes;
  auto& images = boxes.make_boxes();
  // The second image stays empty and must still be written as [], so that a position in "boxes"
  // remains the image's index.
  images.resize(2);
  images[0].push_back(box(0, "person", 0.125f, 0.25f, 0.5f, 0.75f, 0.96f));
  DetectionBoxResult pose_point = box(17, "neck", 0.5f, 0.25f, 0.5f, 0.25f, 0.9f);
  pose_point.class_label = "neck";
  pose_point.meta = "pose";
  images[0].push_back(pose_point);
  ssd.attach(buffer, boxes);

  Result classes;
  classes.make_classifications().push_back({3, "top", "dog", 0.7f});
  classifier.attach(buffer, classes);

  Result map;
  // One map of two rows. The reference holds only while no further map is added to the same
  // result, as growing the vector could move it.
  auto& rows = map.make_segments().emplace_back();
  rows.push_back(
      {SegmentResult{0, "background"}, SegmentResult{2, "road"}, SegmentResult{2, "road"}});
  rows.push_back({SegmentResult{7, "7"}, SegmentResult{0, "background"}, SegmentResult{2, "road"}});
  segment.attach(buffer, map);

  const std::vector<json> lines = dump({buffer});
  ASSERT_EQ(lines.size(), 1u);
  const json& results = lines[0]["results"];
  ASSERT_EQ(results.size(), 3u);

  EXPECT_EQ(results[0]["element"], "kstrans_ssd0");
  EXPECT_EQ(results[0]["type"], 2);
  const json& b = results[0]["boxes"];
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(b[1].is_array() && b[1].empty());
  ASSERT_EQ(b[0].size(), 2u);
  // Whole objects are compared as doubles, whatever their key order. The corner values are exact
  // in binary, but 0.96 is not: the float widened to a double is about 0.95999998, so this holds
  // only if the writer prints the short form 0.96.
  EXPECT_EQ(b[0][0], json::parse(R"({"obj_id": 0, "obj_label": "person", "class_id": 0,
      "class_label": "", "x1": 0.125, "y1": 0.25, "x2": 0.5, "y2": 0.75, "prob": 0.96,
      "meta": ""})"));
  EXPECT_EQ(b[0][1]["obj_id"], 17);
  EXPECT_EQ(b[0][1]["class_label"], "neck");
  EXPECT_EQ(b[0][1]["meta"], "pose");

  EXPECT_EQ(results[1], json::parse(R"({"element": "kstrans_classifier0", "type": 1,
      "classifications": [{"index": 3, "name": "top", "label": "dog", "prob": 0.7}]})"));

  // The cells are flattened row by row, 0 2 2 then 7 0 2, and cell (row, col) sits at row * cols +
  // col. Each class id gives its label once, however many cells carry it.
  EXPECT_EQ(results[2], json::parse(R"({"element": "kstrans_segment0", "type": 3,
      "segments": [{"rows": 2, "cols": 3, "class_id": [0, 2, 2, 7, 0, 2],
                    "labels": {"0": "background", "2": "road", "7": "7"}}]})"));
}

TEST(KsMetaDump, LabelsStayValidJsonOnOneLine) {
  struct Row {
    std::string label;
    std::string expected;  // as parsed back
  };
  // Some literals are split because a hex escape swallows following hex digits: "\x82A" would be
  // read as one escape. The NUL row passes its length, 8, since the string would otherwise end
  // after "nul". In the row with \xf4\x90, the four bytes would encode U+110000, one past the last
  // code point, so each is replaced.
  const Row rows[] = {
      {"cat\r", "cat\r"},
      {"a \"quoted\" \\ back", "a \"quoted\" \\ back"},
      {"two\nlines\t\x01", "two\nlines\t\x01"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      // Every byte outside a well-formed sequence is one U+FFFD: a cut-off
      // sequence, an overlong form, a surrogate, a stray continuation.
      {"\xe2\x82"
       "A",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x80z\xf4\x90\x80\x80", "\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  kstest::TranslatorPad ssd("kstrans_ssd0");
  // One buffer per row, so that output line i belongs to rows[i].
  std::vector<GstBuffer*> buffers;
  for (const Row& row : rows) {
    GstBuffer* buffer = kstest::frame_buffer();
    Result r;
    DetectionBoxResult b = box(0, "", 0, 0, 1, 1, 1);
    b.obj_label = row.label;  // keeps an embedded NUL
    r.make_boxes().emplace_back().push_back(b);
    ssd.attach(buffer, r);
    buffers.push_back(buffer);
  }
  const std::string text = dump_text(buffers);
  std::stringstream in(text);
  std::string line;
  size_t i = 0;
  while (std::getline(in, line)) {
    // Stops before rows[i] runs past the end when a raw newline in a label has produced extra
    // lines. Too few lines are caught by the count after the loop.
    ASSERT_LT(i, std::size(rows)) << "a label broke a line";
    const json parsed = json::parse(line);  // throws on invalid JSON or UTF-8
    EXPECT_EQ(parsed["results"][0]["boxes"][0][0]["obj_label"].get<std::string>(), rows[i].expected)
        << "row " << i;
    ++i;
  }
  EXPECT_EQ(i, std::size(rows));
}

TEST(KsMetaDump, FloatsReadBackExactlyAndNonFiniteAreNull) {
  // Edge values of a float: 16777217 is 2^24 + 1 and is stored as 16777216, 1e-45f becomes the
  // smallest denormal, and max is the largest finite value.
  const float finite[] = {0.1f,        1.0f / 3.0f, 0.96f,
                          16777217.0f, 1e-45f,      std::numeric_limits<float>::max(),
                          -2.5e-8f,    0.0f};
  const float inf = std::numeric_limits<float>::infinity();
  kstest::TranslatorPad classifier("kstrans_classifier0");
  GstBuffer* buffer = kstest::frame_buffer();
  Result r;
  auto& records = r.make_classifications();
  // Finite values go first, so entries 0 to 7 are compared as numbers and entries 8 to 10 must be
  // null.
  for (float f : finite) records.push_back({0, "", "x", f});
  for (float f : {std::nanf(""), inf, -inf}) records.push_back({0, "", "x", f});
  classifier.attach(buffer, r);

  const std::string text = dump_text({buffer});
  const json line = json::parse(text);
  const json& c = line["results"][0]["classifications"];
  ASSERT_EQ(c.size(), std::size(finite) + 3);
  for (size_t i = 0; i < std::size(finite); ++i) {
    EXPECT_EQ(as_float(c[i]["prob"]), finite[i]) << "float " << i;
  }
  for (size_t i = std::size(finite); i < c.size(); ++i) EXPECT_TRUE(c[i]["prob"].is_null());
  // The shortest form that reads back, never a double's 17 digits.
  EXPECT_NE(text.find("\"prob\":0.1}"), std::string::npos) << text;
  // Searched in the raw text because parsing loses the digits. The closing brace pins the end of
  // the number, so a longer tail such as 0.3333333432674408 would not match.
  EXPECT_NE(text.find("\"prob\":0.33333334}"), std::string::npos) << text;
}

TEST(KsMetaDump, WritesToStandardOutputWithoutLocation) {
  kstest::TempFile capture("", ".jsonl");
  // Empties stdio's buffer first, or output already pending for the real stdout would land in the
  // capture file.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  FILE* target = std::fopen(capture.path().c_str(), "w");
  ASSERT_NE(target, nullptr);
  // Swaps the descriptor itself, so output is caught whether it goes through stdio or straight to
  // the descriptor. Until it is restored only EXPECT is used, as a failing ASSERT would return
  // with stdout still redirected.
  dup2(fileno(target), STDOUT_FILENO);

  GstHarness* h = gst_harness_new("ksmetadump");
  gst_harness_set_src_caps_str(h, "video/x-raw");
  GstBuffer* b = kstest::frame_buffer();
  GST_BUFFER_PTS(b) = 9;
  EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  gst_buffer_unref(gst_harness_pull(h));
  gst_harness_teardown(h);

  // Must come before the dup2 back: text still buffered would otherwise be written to the restored
  // stdout and be missing from the capture.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(target);
  const std::vector<json> lines = kstest::read_json_lines(capture.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], json::parse(R"({"frame": 0, "pts": 9, "results": []})"));
}

TEST(KsMetaDump, UnwritableLocationFailsThePause) {
  // A missing directory makes the open fail even for root, which a read-only file would not.
  const std::string error =
      kstest::pause_error("fakesrc ! ksmetadump location=/nonexistent/results.jsonl ! fakesink");
  EXPECT_NE(error.find("Could not open \"/nonexistent/results.jsonl\" for writing"),
            std::string::npos)
      << error;
}

}  // namespace
