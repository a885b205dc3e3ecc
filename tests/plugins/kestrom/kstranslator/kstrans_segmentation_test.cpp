// kstrans_segment and kstrans_fcn end to end through GstHarness: properties,
// maps read back through the metadata library, and the short-blob check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"
#include "trans_map.h"
#include "translator_harness.h"

using kestrom::ai::Result;

namespace {

// One expected int property. The declared default and the value a new element reads back are kept
// apart because GObject does not by itself copy the default of a param spec into the instance:
// blob_width of kstrans_fcn declares 10 and reads 26.
struct IntProperty {
  guint id;
  const char* name;
  const char* nick;
  const char* blurb;
  int min;
  int max;
  int declared;
  int initial;  // what a new element reads back
};

// Checks the int rows on a new element and then "label", whose id is passed separately because it
// is a string and does not fit the table. The ASSERTs leave only this helper, so the calling test
// carries on after a failure here.
void expect_int_properties(const char* factory, const std::vector<IntProperty>& table,
                           guint label_id) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  ASSERT_NE(element, nullptr);
  for (const IntProperty& p : table) {
    SCOPED_TRACE(p.name);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), p.name);
    ASSERT_NE(spec, nullptr);
    // The type is asserted before the cast below, since reading minimum and maximum from a spec of
    // another type would give meaningless numbers.
    ASSERT_TRUE(G_IS_PARAM_SPEC_INT(spec));
    EXPECT_EQ(spec->param_id, p.id);
    EXPECT_STREQ(g_param_spec_get_nick(spec), p.nick);
    EXPECT_STREQ(g_param_spec_get_blurb(spec), p.blurb);
    EXPECT_EQ(spec->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);
    GParamSpecInt* ints = G_PARAM_SPEC_INT(spec);
    EXPECT_EQ(ints->minimum, p.min);
    EXPECT_EQ(ints->maximum, p.max);
    EXPECT_EQ(ints->default_value, p.declared);
    // -1 lies below the minimum of 1 that the tables give, so a read that writes nothing cannot
    // pass.
    gint value = -1;
    g_object_get(element, p.name, &value, nullptr);
    EXPECT_EQ(value, p.initial);
  }
  // "label": declared "", reads back as no value until set.
  GParamSpec* label = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->param_id, label_id);
  EXPECT_STREQ(g_param_spec_get_nick(label), "Label");
  EXPECT_STREQ(g_param_spec_get_blurb(label), "Label of deeep learning model");
  EXPECT_STREQ(G_PARAM_SPEC_STRING(label)->default_value, "");
  // The pointer starts as non-null so that the null seen afterwards must have been written by
  // g_object_get.
  gchar* path = reinterpret_cast<gchar*>(0x1);
  g_object_get(element, "label", &path, nullptr);
  EXPECT_EQ(path, nullptr);
  gst_object_unref(element);
}

// The element described in launch syntax; run() pushes one [frame, blob]
// list and pulls the frame that comes out.
using Harness = kstest::TranslatorHarness;

// The map attached to `frame`, as rows of class ids and of labels.
struct Map {
  // Both are indexed [row][column] and have the same shape, so ids[y][x] and labels[y][x] describe
  // one cell.
  std::vector<std::vector<int>> ids;
  std::vector<std::vector<std::string>> labels;
};

// Copies image number `image` of the first result on the frame, so the map stays usable after the
// frame is released. The caller keeps its reference. When there is no such map it records a
// non-fatal failure and returns an empty Map, so a test that indexes into the result should check
// the sizes first.
Map read_map(GstBuffer* frame, size_t image = 0) {
  Map map;
  const Result* r = ks_meta_result(frame, 0);
  // The order matters: each test guards the dereference in the next one, and the last keeps
  // `image` inside the batch.
  if (r == nullptr || r->segments() == nullptr || image >= r->segments()->size()) {
    ADD_FAILURE() << "no segmentation map on the frame";
    return map;
  }
  for (const auto& row : (*r->segments())[image]) {
    // A new row is opened in both vectors before its cells are added, because back() below refers
    // to it.
    map.ids.emplace_back();
    map.labels.emplace_back();
    for (const auto& cell : row) {
      map.ids.back().push_back(cell.class_id);
      map.labels.back().push_back(cell.label);
    }
  }
  return map;
}

}  // namespace

TEST(SegmentElement, PropertiesAsDeclared) {
  expect_int_properties(
      "kstrans_segment",
      {{1, "batch_num", "Batch number", "Deep learning model batch number", 1, 256, 1, 1},
       {2, "class_num", "Class number", "Deep learning model class number", 1, 65536, 1, 1},
       {3, "blob_width", "Blob Width", "Deep learning inference result blob's width", 1, 65536, 640,
        640},
       {4, "blob_height", "Blob Height", "Deep learning inference result blob's height", 1, 65536,
        640, 640}},
      6);
  // only_max_prob is boolean and takes id 5, between the int properties 1 to 4 and "label" at 6,
  // so it is checked here by hand.
  GstElement* element = gst_element_factory_make("kstrans_segment", nullptr);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "only_max_prob");
  ASSERT_NE(spec, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(spec));
  EXPECT_EQ(spec->param_id, 5u);
  EXPECT_STREQ(g_param_spec_get_nick(spec), "Only Max Prob");
  EXPECT_STREQ(g_param_spec_get_blurb(spec),
               "Inference result only remain max probability class. If this is true will ignore "
               "class number property.");
  EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(spec)->default_value);
  // Starting from TRUE shows that the FALSE really comes from the element.
  gboolean only = TRUE;
  g_object_get(element, "only_max_prob", &only, nullptr);
  EXPECT_FALSE(only);
  gst_object_unref(element);
}

// A new FCN element starts at 26 × 10 while introspection declares 10 × 26.
TEST(FcnElement, PropertiesAsDeclaredWithTheirOwnInitialBlobSize) {
  expect_int_properties(
      "kstrans_fcn",
      {{1, "batch_num", "Batch number", "Deep learning model batch number", 1, 256, 1, 1},
       {2, "class_num", "Class number", "FCN deep learning model class number", 1, 65535, 21, 21},
       {3, "input_width", "Input width", "FCN deep learning model input width", 1, 65535, 1024,
        1024},
       {4, "input_height", "Input height", "FCN deep learning model input height", 1, 65535, 512,
        512},
       {5, "blob_width", "Blob width", "FCN inference result blob width", 1, 65535, 10, 26},
       {6, "blob_height", "Blob height", "FCN inference result blob height", 1, 65535, 26, 10}},
      7);
}

TEST(SegmentElement, ScoresBecomeALabelledMap) {
  // Two labels for three classes: class 2 has no line of its own and must show up as the text "2".
  // The file object is declared before the harness and is therefore destroyed after it.
  kstest::TempFile labels("background\ncat\n");
  const std::string launch =
      "kstrans_segment class_num=3 blob_width=3 blob_height=2 label=" + labels.path();
  Harness t(launch.c_str());
  kstest::LogCapture log("kstrans_segment", GST_LEVEL_DEBUG);
  // Three planes of 2 × 3; the last cell's scores are all negative.
  GstBuffer* frame = t.run({0.9f, 0.1f, 0.1f, 0.2f, 0.3f, -1.0f,     // class 0
                            0.05f, 0.8f, 0.1f, 0.7f, 0.3f, -0.5f,    // class 1
                            0.05f, 0.1f, 0.8f, 0.1f, 0.2f, -0.2f});  // class 2
  // The shape reads batch, classes, height, width, so blob_width=3 and blob_height=2 appear as 2,
  // 3.
  EXPECT_TRUE(
      log.has(GST_LEVEL_DEBUG, "Ready to translate segment inference result with (1, 3, 2, 3)"));
  ASSERT_EQ(ks_meta_result_count(frame), 1u);
  const Map map = read_map(frame);
  // Each cell takes the class with the highest score across the planes. Cell (1,0) compares 0.2,
  // 0.7 and 0.1 and gives 1; cell (1,1) ties at 0.3 between classes 0 and 1 and keeps the lower.
  // The last cell, -1.0, -0.5 and -0.2, stays at 0 although class 2 scores highest, since negative
  // scores do not win here.
  EXPECT_EQ(map.ids, (std::vector<std::vector<int>>{{0, 1, 2}, {1, 0, 0}}));
  EXPECT_EQ(map.labels, (std::vector<std::vector<std::string>>{
                            {"background", "cat", "2"}, {"cat", "background", "background"}}));
  gst_buffer_unref(frame);
}

TEST(SegmentElement, ClassIndexBlobIgnoresTheClassCount) {
  // With only_max_prob the blob holds one class index per cell instead of a plane per class. Two
  // images of 1 × 2 cells need 4 floats, where counting class_num=7 would ask for 28.
  Harness t(
      "kstrans_segment only_max_prob=true class_num=7 batch_num=2 blob_width=2 "
      "blob_height=1");
  kstest::LogCapture log("kstrans_segment", GST_LEVEL_DEBUG);
  GstBuffer* frame = t.run({2.9f, -1.0f, 1e20f, 5.0f});
  // The class dimension is gone from the shape: batch, height, width.
  EXPECT_TRUE(
      log.has(GST_LEVEL_DEBUG, "Ready to translate segment inference result with (2, 1, 2)"));
  // Indices lose their fraction, so 2.9 becomes 2, and the negative -1.0 becomes 0.
  EXPECT_EQ(read_map(frame, 0).ids, (std::vector<std::vector<int>>{{2, 0}}));
  // 1e20 is held at 4294967295, the largest unsigned 32-bit value. The check uses the label text,
  // which is the plain number as no label file is set, because read_map keeps ids as int and that
  // cannot represent this value.
  EXPECT_EQ(read_map(frame, 1).labels,
            (std::vector<std::vector<std::string>>{{"4294967295", "5"}}));
  gst_buffer_unref(frame);
}

TEST(FcnElement, CoarseGridIsEnlargedToTheInputSize) {
  kstest::TempFile labels("road\ncar\n");
  const std::string launch =
      "kstrans_fcn class_num=2 input_width=4 input_height=2 blob_width=2 blob_height=1 label=" +
      labels.path();
  Harness t(launch.c_str());
  kstest::LogCapture log("kstrans_fcn", GST_LEVEL_DEBUG);
  // Grid 1 × 2: negative scores compete, so column 1 is class 1.
  GstBuffer* frame = t.run({0.5f, -3.0f, 0.1f, -1.0f});
  // The numbers run batch, a 3 that no property here sets, input height and width, classes, then
  // blob height and width.
  EXPECT_TRUE(log.has(GST_LEVEL_DEBUG,
                      "Ready to translate fcn inference result with (1, 3, 2, 4, 2, 1, 2)"));
  const Map map = read_map(frame);
  // Class 0 scores 0.5 and -3.0, class 1 scores 0.1 and -1.0. Column 0 goes to class 0 and column
  // 1 to class 1, as -1.0 beats -3.0. Enlarging 2 × 1 cells to 4 × 2 pixels makes each grid cell
  // cover two columns and two rows.
  EXPECT_EQ(map.ids, (std::vector<std::vector<int>>{{0, 0, 1, 1}, {0, 0, 1, 1}}));
  EXPECT_EQ(map.labels[1], (std::vector<std::string>{"road", "road", "car", "car"}));
  gst_buffer_unref(frame);
}

TEST(FcnElement, DefaultsDecodeA26By10Grid) {
  Harness t("kstrans_fcn");
  std::vector<float> blob(21 * 10 * 26, 0.0f);
  // The index is class · 260 + row · 26 + column, with 260 cells per plane: 5200 + 234 + 25 =
  // 5459, the last of the 5460 floats. It would name another cell if the grid were read as 10 wide
  // and 26 high.
  blob[20 * 260 + 9 * 26 + 25] = 1.0f;  // class 20 wins the last grid cell
  GstBuffer* frame = t.run(blob);
  const Map map = read_map(frame);
  // The sizes are asserted because the lines below index the far corner, and read_map returns an
  // empty map on failure.
  ASSERT_EQ(map.ids.size(), 512u);
  ASSERT_EQ(map.ids[0].size(), 1024u);
  EXPECT_EQ(map.ids[511][1023], 20);
  EXPECT_EQ(map.labels[511][1023], "20");
  // The last grid column starts at x = 985 (984 · 26 / 1024 = 24.98), the
  // last grid row at y = 461 (460 · 10 / 512 = 8.98).
  EXPECT_EQ(map.ids[511][985], 20);
  // Just left of the boundary all 21 scores are 0, and the tie goes to class 0.
  EXPECT_EQ(map.ids[511][984], 0);
  EXPECT_EQ(map.ids[461][1023], 20);
  EXPECT_EQ(map.ids[460][1023], 0);
  gst_buffer_unref(frame);
}

// A blob shorter than the shape: error naming both sizes, no decoding, the
// frame still goes on, without a map.
TEST(SegmentationElements, ShortBlobIsReportedAndSkipped) {
  struct Row {
    const char* launch;
    const char* category;
    size_t floats;
    const char* error;
  };
  // The needed sizes are 1 · 3 · 2 · 2 = 12 for scores per class, 2 · 2 · 2 = 8 for class indices,
  // where class_num does not count, and 2 · 21 · 10 · 26 = 10920 for two FCN images. The segment
  // rows fall one float short; the last row sends an empty tensor.
  const Row rows[] = {
      {"kstrans_segment class_num=3 blob_width=2 blob_height=2", "kstrans_segment", 11,
       "Tensor holds 11 floats, the shape needs 12"},
      {"kstrans_segment only_max_prob=true class_num=3 batch_num=2 blob_width=2 blob_height=2",
       "kstrans_segment", 7, "Tensor holds 7 floats, the shape needs 8"},
      {"kstrans_fcn batch_num=2", "kstrans_fcn", 21 * 260,
       "Tensor holds 5460 floats, the shape "
       "needs 10920"},
      {"kstrans_fcn", "kstrans_fcn", 0, "Tensor holds 0 floats, the shape needs 5460"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.launch);
    Harness t(row.launch);
    kstest::LogCapture log(row.category, GST_LEVEL_ERROR);
    GstBuffer* frame = t.run(std::vector<float>(row.floats, 0.5f));
    EXPECT_EQ(ks_meta_result_count(frame), 0u);
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.error));
    EXPECT_EQ(log.count_at_least(GST_LEVEL_ERROR), 1u) << "no decoder failure reported besides";
    gst_buffer_unref(frame);
  }
}

// The registry outcomes as each element reports them; the ready-to-translate
// line comes only once a decoder has been found.
TEST(SegmentationElements, RegistryOutcomesAndTheirMessages) {
  // Each launch line describes a blob of exactly two floats, so the size check passes and the
  // outcome depends on the registered decoder alone. The text for a missing decoder differs
  // between the elements and is kept per row.
  struct Row {
    const char* launch;
    const char* category;
    kestrom::ai::Topology topology;
    size_t floats;
    const char* no_translator;
  };
  const Row rows[] = {
      {"kstrans_segment class_num=2 blob_width=1 blob_height=1", "kstrans_segment",
       kestrom::ai::Topology::Segment, 2, "Can not find segmentation"},
      {"kstrans_fcn input_width=2 input_height=2 blob_width=1 blob_height=1 class_num=2",
       "kstrans_fcn", kestrom::ai::Topology::FCN, 2, "Can not find fcn translator"},
  };
  // Reports failure and leaves the Result untouched.
  auto failing = [](const void*, const std::vector<int>&, const std::vector<std::string>&,
                    const kestrom::ai::TranslateInfo&, Result&) { return false; };
  // Claims success but hands back a Result without any payload, so the failure shows up only when
  // the element tries to attach it.
  auto empty_result = [](const void*, const std::vector<int>&, const std::vector<std::string>&,
                         const kestrom::ai::TranslateInfo&, Result& r) {
    r = Result();
    return true;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.launch);
    Harness t(row.launch);  // its instance init registers the built-in decoders
    struct Case {
      kestrom::ai::Translator decoder;
      const char* error;
      bool ready_line;
    };
    // An empty Translator stands for no decoder at all. That is the one case without a ready line,
    // because the lookup fails before it is logged.
    const Case cases[] = {
        {kestrom::ai::Translator(), row.no_translator, false},
        {failing, "Translate failed", true},
        {empty_result, "Attach inference result failed", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      // One element serves all three cases: the entry is replaced between runs, and the next list
      // must already use the new one. Registering before the harness exists would be undone by the
      // element's init.
      kestrom::ai::registry_translator(c.decoder, row.topology, kestrom::ai::Engine::Generic);
      // DEBUG rather than ERROR, since the ready line has to be captured along with the error.
      kstest::LogCapture log(row.category, GST_LEVEL_DEBUG);
      GstBuffer* frame = t.run(std::vector<float>(row.floats, 0.5f));
      EXPECT_EQ(ks_meta_result_count(frame), 0u);
      EXPECT_TRUE(log.has(GST_LEVEL_ERROR, c.error));
      bool ready = false;
      for (const auto& line : log.lines()) {
        // rfind with position 0 is a prefix test; the rest of the line holds the shape, which
        // differs per element.
        if (line.text.rfind("Ready to translate", 0) == 0) ready = true;
      }
      EXPECT_EQ(ready, c.ready_line);
      gst_buffer_unref(frame);
    }
    // The registry is shared by the whole process, so the built-in decoders are put back before
    // the next row or test runs.
    kestrom::ai::init_supports();
  }
}

// A map larger than any frame could carry is refused with its size named;
// the frame goes on without a result.
TEST(FcnElement, OversizedMapIsRefused) {
  // A 1 × 1 grid with one class needs just 256 floats for 256 images, so the tensor passes its
  // size check and only the enlarged output is too big.
  Harness t(
      "kstrans_fcn batch_num=256 input_width=65535 input_height=65535 class_num=1 "
      "blob_width=1 blob_height=1");
  kstest::LogCapture log("kstrans_fcn", GST_LEVEL_ERROR);
  GstBuffer* frame = t.run(std::vector<float>(256, 0.5f));
  EXPECT_EQ(ks_meta_result_count(frame), 0u);
  // 256 · 65535 · 65535 = 1099478073600 records, times 40 bytes each = 43979122944000. Both
  // products exceed 32 bits, so a size computed in a narrower type would wrap and could slip under
  // the limit of 2^30 bytes.
  EXPECT_TRUE(log.has(GST_LEVEL_ERROR,
                      "Result of shape (256, 3, 65535, 65535, 1, 1, 1) needs 43979122944000 bytes "
                      "of records (1099478073600 of 40 bytes), over the per-frame limit of "
                      "1073741824 bytes"));
  gst_buffer_unref(frame);
}
