#include "gstksmeta.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "gst_test_support.h"
#include "gstksmeta_read.h"

using kestrom::ai::Result;
using kestrom::ai::SegmentResult;
using kestrom::ai::Segments;

namespace {

// Builds the smallest result that attach accepts: one classification whose kind and payload agree.
Result classification(const std::string& label, float prob) {
  Result r;
  r.make_classifications().push_back({0, "", label, prob});
  return r;
}

// A missing result, one of another kind and an empty list all give "", so a wrong buffer fails the
// comparison instead of crashing the test on a null pointer.
std::string first_label(GstBuffer* buffer, guint index) {
  const Result* r = ks_meta_result(buffer, index);
  if (r == nullptr || r->classifications() == nullptr || r->classifications()->empty()) return "";
  return r->classifications()->front().label;
}

// An element named `name` whose sink pad is handed to attach.
struct PadOwner {
  // An identity element is used because it has a static "sink" pad as soon as it is made. The
  // lookup returns a reference of its own, which the destructor drops before that of the element.
  explicit PadOwner(const char* name) {
    element = gst_element_factory_make("identity", name);
    pad = gst_element_get_static_pad(element, "sink");
  }
  ~PadOwner() {
    gst_object_unref(pad);
    gst_object_unref(element);
  }
  GstElement* element;
  GstPad* pad;
};

}  // namespace

TEST(KsMeta, StoresADeepCopyWithTheOwnerOfThePad) {
  PadOwner owner("translator0");
  GstBuffer* buffer = gst_buffer_new();
  Result r = classification("dog", 0.7f);
  ASSERT_NE(attach_inference_result(buffer, owner.pad, r, {}), 0);
  // Both the label and then the whole result are changed after attaching, and "dog" must still be
  // read below. This tells a deep copy from one that shares its list with the caller.
  r.classifications()->front().label = "changed";
  r = Result();

  ASSERT_EQ(ks_meta_result_count(buffer), 1u);
  EXPECT_STREQ(ks_meta_result_element(buffer, 0), "translator0");
  EXPECT_EQ(first_label(buffer, 0), "dog");
  EXPECT_FLOAT_EQ(ks_meta_result(buffer, 0)->classifications()->front().prob, 0.7f);
  // An index past the last result gives null from both readers, so a caller can stop on null as
  // well as on the count.
  EXPECT_EQ(ks_meta_result(buffer, 1), nullptr);
  EXPECT_EQ(ks_meta_result_element(buffer, 1), nullptr);
  gst_buffer_unref(buffer);
}

TEST(KsMeta, KeepsEveryResultInAttachOrder) {
  PadOwner a("first"), b("second");
  GstBuffer* buffer = gst_buffer_new();
  ASSERT_NE(attach_inference_result(buffer, a.pad, classification("one", 0.1f), {}), 0);
  ASSERT_NE(attach_inference_result(buffer, b.pad, classification("two", 0.2f), {}), 0);
  ASSERT_NE(attach_inference_result(buffer, nullptr, classification("three", 0.3f), {}), 0);

  ASSERT_EQ(ks_meta_result_count(buffer), 3u);
  EXPECT_EQ(first_label(buffer, 0), "one");
  EXPECT_EQ(first_label(buffer, 1), "two");
  EXPECT_EQ(first_label(buffer, 2), "three");
  EXPECT_STREQ(ks_meta_result_element(buffer, 0), "first");
  EXPECT_STREQ(ks_meta_result_element(buffer, 1), "second");
  // A result attached without a pad has an empty element name, not a null one; null is kept for an
  // index out of range.
  EXPECT_STREQ(ks_meta_result_element(buffer, 2), "");
  gst_buffer_unref(buffer);
}

TEST(KsMeta, SurvivesBufferCopiesAndWritabilityCopies) {
  GstBuffer* buffer = kstest::frame_buffer(64);
  Result boxes;
  // Two images in the batch: the first stays without boxes and the second gets one, so the copies
  // have to keep the empty list in its place.
  boxes.make_boxes().resize(2);
  (*boxes.boxes())[1].push_back({7, "person", 0, "", 0.1f, 0.2f, 0.3f, 0.4f, 0.9f, ""});
  ASSERT_NE(attach_inference_result(buffer, nullptr, boxes, {}), 0);

  GstBuffer* copy = gst_buffer_copy(buffer);
  // The extra reference brings the count to two, which is what forces gst_buffer_make_writable to
  // copy. That call uses up one reference and the unref below drops the other, so the original is
  // gone before either copy is read.
  gst_buffer_ref(buffer);
  GstBuffer* writable = gst_buffer_make_writable(buffer);  // shared, so copied
  ASSERT_NE(writable, buffer);
  gst_buffer_unref(buffer);

  for (GstBuffer* b : {copy, writable}) {
    ASSERT_EQ(ks_meta_result_count(b), 1u);
    const Result* r = ks_meta_result(b, 0);
    ASSERT_NE(r->boxes(), nullptr);
    ASSERT_EQ(r->boxes()->size(), 2u);
    EXPECT_TRUE((*r->boxes())[0].empty());
    ASSERT_EQ((*r->boxes())[1].size(), 1u);
    EXPECT_EQ((*r->boxes())[1][0].obj_label, "person");
    EXPECT_FLOAT_EQ((*r->boxes())[1][0].y2, 0.4f);
  }
  // A copy gains results of its own without touching the original.
  ASSERT_NE(attach_inference_result(copy, nullptr, classification("extra", 1.0f), {}), 0);
  EXPECT_EQ(ks_meta_result_count(copy), 2u);
  // The original has been released by now, so the other copy shows that the added result stayed
  // with the buffer it was attached to.
  EXPECT_EQ(ks_meta_result_count(writable), 1u);
  gst_buffer_unref(copy);
  gst_buffer_unref(writable);
}

TEST(KsMeta, RefusesWhatItCannotStore) {
  GstBuffer* buffer = gst_buffer_new();
  Result valid = classification("a", 1.0f);

  EXPECT_EQ(attach_inference_result(nullptr, nullptr, valid, {}), 0);
  EXPECT_EQ(attach_inference_result(buffer, nullptr, Result(), {}), 0);  // no payload
  Result bad_kind = valid;
  // The value 5 is cast in to get a kind outside the known ones, while the payload stays valid, so
  // the kind alone causes the refusal.
  bad_kind.type = static_cast<kestrom::ai::ResultType>(5);
  EXPECT_EQ(attach_inference_result(buffer, nullptr, bad_kind, {}), 0);
  Result mismatch = valid;  // kind says boxes, payload holds classifications
  mismatch.type = kestrom::ai::ResultType::DetectionBox;
  EXPECT_EQ(attach_inference_result(buffer, nullptr, mismatch, {}), 0);

  // A second reference makes the buffer shared, and metadata may be added only to a writable
  // buffer. Dropping it again leaves the buffer intact for the count below.
  gst_buffer_ref(buffer);  // shared: not writable
  EXPECT_EQ(attach_inference_result(buffer, nullptr, valid, {}), 0);
  gst_buffer_unref(buffer);

  // None of the refusals may leave a partly built entry behind, so the count is still zero.
  EXPECT_EQ(ks_meta_result_count(buffer), 0u);
  EXPECT_EQ(ks_meta_result_count(nullptr), 0u);
  gst_buffer_unref(buffer);
}

TEST(KsMeta, EmptyDetectionListsAreStillAResult) {
  GstBuffer* buffer = gst_buffer_new();
  Result r;
  // Three images with no detections at all. The outer list keeps its length, so "nothing found in
  // three images" stays distinct from a Result without payload, which is refused.
  r.make_boxes().resize(3);
  ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}), 0);
  ASSERT_EQ(ks_meta_result(buffer, 0)->boxes()->size(), 3u);
  gst_buffer_unref(buffer);
}

namespace {

// A map of `rows` × `cols` cells whose class cycles through `classes`, each
// labelled by its class name.
std::vector<std::vector<SegmentResult>> labelled_image(int rows, int cols, int classes) {
  // Cells are numbered row by row and taken modulo the class count: in a 3 × 5 map of 4 classes,
  // row 1 starts with cell 5 and thus class 1. With no columns the rows remain, each of them
  // empty.
  std::vector<std::vector<SegmentResult>> image(rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int k = (y * cols + x) % classes;
      image[y].push_back({k, "class " + std::to_string(k)});
    }
  }
  return image;
}

// Sizes are compared at each level before the cells are indexed, so maps with rows of unequal
// length are handled, and a difference in shape counts as a difference.
bool same_cells(const Segments& a, const Segments& b) {
  if (a.size() != b.size()) return false;
  for (size_t n = 0; n < a.size(); ++n) {
    if (a[n].size() != b[n].size()) return false;
    for (size_t y = 0; y < a[n].size(); ++y) {
      if (a[n][y].size() != b[n][y].size()) return false;
      for (size_t x = 0; x < a[n][y].size(); ++x) {
        if (a[n][y][x].class_id != b[n][y][x].class_id || a[n][y][x].label != b[n][y][x].label) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// Whatever form the library keeps a map in, it reads back cell for cell.
TEST(KsMeta, SegmentationMapsReadBackExactly) {
  struct Row {
    std::string name;
    Segments segments;
  };
  std::vector<Row> rows;
  // The second image has no rows, while the last has four rows without columns. Both hold no
  // cells, yet each must come back in its own shape.
  rows.push_back({"images of different sizes, one empty",
                  {labelled_image(3, 5, 4), {}, labelled_image(2, 7, 2), labelled_image(4, 0, 1)}});
  rows.push_back({"no images", {}});
  Segments two_labels = {labelled_image(2, 3, 3)};
  // Cell (1, 2) is number 5 and so class 2, as is cell (0, 2), which keeps the label "class 2". A
  // table with one label per class cannot hold this map.
  two_labels[0][1][2].label = "another text for class 2";
  rows.push_back({"one class with two labels", two_labels});
  Segments jagged = {labelled_image(3, 4, 2)};
  jagged[0][1].pop_back();
  rows.push_back({"rows of different lengths", jagged});
  Segments negative = {labelled_image(2, 2, 2)};
  // The label is what -1 looks like as an unsigned 32-bit number, so text and id would seem to
  // agree if the sign were lost.
  negative[0][0][1] = {-1, "4294967295"};
  rows.push_back({"negative class id", negative});
  Segments large = {labelled_image(2, 2, 2)};
  // Cut to 16 bits, 70000 would read back as 4464.
  large[0][1][0] = {70000, "70000"};
  rows.push_back({"class id past 16 bits", large});
  // Large enough to be split among threads: a class labelled one way in the
  // upper half and another way in the lower half looks right to each part.
  rows.push_back({"large map", {labelled_image(256, 256, 21)}});
  Segments halves = {labelled_image(256, 256, 21)};
  for (size_t y = 128; y < 256; ++y) {
    for (SegmentResult& cell : halves[0][y]) {
      if (cell.class_id == 5) cell.label = "five";
    }
  }
  rows.push_back({"large map, one class labelled differently in its lower half", halves});
  // Labels of every compared length, one cell of a class differing from the
  // others in its first, middle or last byte only.
  for (size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40}) {
    for (size_t at : {size_t{0}, length / 2, length - 1}) {
      Segments one_byte = {labelled_image(3, 4, 3)};
      for (auto& line : one_byte[0]) {
        for (SegmentResult& cell : line)
          cell.label = std::string(length, static_cast<char>('a' + cell.class_id));
      }
      // Cell (2, 3) is number 11 and so class 2, whose other cells come earlier in the map. The
      // odd label is therefore met last, after the class already has its text.
      one_byte[0][2][3].label[at] = '#';
      rows.push_back(
          {"byte " + std::to_string(at) + " of " + std::to_string(length) + " differs", one_byte});
    }
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GstBuffer* buffer = gst_buffer_new();
    Result r;
    r.make_segments() = row.segments;
    ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}), 0);
    r = Result();
    const Result* back = ks_meta_result(buffer, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->segments(), nullptr);
    EXPECT_TRUE(same_cells(*back->segments(), row.segments));
    // Compares pointers, not contents: a second read must return the same object, so pointers from
    // an earlier read stay good while the buffer lives.
    EXPECT_EQ(ks_meta_result(buffer, 0), back) << "rebuilt once, then kept";
    gst_buffer_unref(buffer);
  }
}

// Ids handed over beside a map are kept when they fit its shape; ids that
// do not are ignored and the records compacted as without them. Either way
// the map reads back cell for cell, and ids past the labels read no label
// from beyond them.
TEST(KsMeta, ProducerIdsThatDoNotFitTheMapAreIgnored) {
  using kestrom::ai::SegmentClassIds;
  const Segments map = {labelled_image(3, 5, 4), labelled_image(2, 2, 3)};
  // The ids that describe `map`.
  SegmentClassIds fitting;
  for (const auto& image : map) {
    auto ids = std::make_shared<std::vector<int32_t>>();
    for (const auto& line : image) {
      for (const SegmentResult& cell : line) ids->push_back(cell.class_id);
    }
    fitting.images.push_back({ids, {}});
  }
  for (int k = 0; k < 4; ++k) fitting.labels.push_back("class " + std::to_string(k));

  struct Row {
    const char* name;
    SegmentClassIds ids;
  };
  std::vector<Row> rows = {{"fitting", fitting}, {"none", SegmentClassIds()}};
  rows.push_back({"one image short", fitting});
  rows.back().ids.images.pop_back();
  rows.push_back({"no ids for an image", fitting});
  rows.back().ids.images[1].ids.reset();
  rows.push_back({"an id short", fitting});
  rows.back().ids.images[0].ids = std::make_shared<std::vector<int32_t>>(14, 0);
  rows.push_back({"more labels than compact maps hold", fitting});
  rows.back().ids.labels.resize(size_t{1} << 17);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GstBuffer* buffer = gst_buffer_new();
    Result r;
    r.make_segments() = map;
    ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}, row.ids), 0);
    const Result* back = ks_meta_result(buffer, 0);
    ASSERT_TRUE(back != nullptr && back->segments() != nullptr);
    EXPECT_TRUE(same_cells(*back->segments(), map));
    gst_buffer_unref(buffer);
  }

  SegmentClassIds past = fitting;
  past.labels.resize(2);
  GstBuffer* buffer = gst_buffer_new();
  Result r;
  r.make_segments() = map;
  ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}, past), 0);
  const Result* back = ks_meta_result(buffer, 0);
  ASSERT_TRUE(back != nullptr && back->segments() != nullptr);
  EXPECT_EQ((*back->segments())[0][0][3].class_id, 3);
  EXPECT_EQ((*back->segments())[0][0][3].label, "");
  EXPECT_EQ((*back->segments())[0][0][1].label, "class 1");
  gst_buffer_unref(buffer);
}

TEST(KsMeta, CopiesAndConcurrentReadersShareOneSegmentationMap) {
  GstBuffer* buffer = gst_buffer_new();
  Result r;
  r.make_segments() = {labelled_image(64, 64, 21)};
  ASSERT_NE(attach_inference_result(buffer, nullptr, r, {}), 0);
  // The copy is made before anything has been read, so the threads below compete for the very
  // first rebuild of the map.
  GstBuffer* copy = gst_buffer_copy(buffer);

  std::vector<const Result*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Odd readers use the copy and even ones the original. Each thread writes its own slot of a
    // vector sized beforehand, so the test needs no lock.
    readers.emplace_back([&, i] { seen[i] = ks_meta_result(i % 2 ? copy : buffer, 0); });
  }
  for (std::thread& t : readers) t.join();
  ASSERT_NE(seen[0], nullptr);
  // Equal pointers across both buffers mean that a single rebuilt map serves them all, rather than
  // one for each copy or each thread.
  for (const Result* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(same_cells(*seen[0]->segments(), *r.segments()));
  gst_buffer_unref(copy);
  gst_buffer_unref(buffer);
}
