// The frame bridge between GStreamer raw video and OpenCV matrices, called
// through libkstrans's exported interface.
#include "gstopencvutils.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gst_test_support.h"

namespace {

// Stays in an output argument that a failing call must not write.
constexpr int kUnwritten = -7777;

// Owns one caps reference and drops it on destruction. Copying is deleted because two owners of
// the same pointer would unref it twice.
struct Caps {
  explicit Caps(const char* text) : caps(gst_caps_from_string(text)) {}
  // Takes over the caller's reference without adding one, which suits functions that return new
  // caps, such as gst_opencv_caps_from_cv_image_type.
  explicit Caps(GstCaps* owned) : caps(owned) {}
  ~Caps() {
    if (caps) gst_caps_unref(caps);
  }
  Caps(const Caps&) = delete;
  Caps& operator=(const Caps&) = delete;
  std::string text() const {
    // gst_caps_to_string returns an allocated string, so it is copied into a std::string before
    // being freed.
    gchar* t = gst_caps_to_string(caps);
    std::string s = t;
    g_free(t);
    return s;
  }
  GstCaps* caps;
};

// One error slot that serves several calls in a row. The last error stays readable through err
// until the next out() or the end of the scope.
struct Error {
  ~Error() { g_clear_error(&err); }
  // Clears the previous error first, since GLib expects the GError* it writes to be NULL on entry.
  // A message pointer kept from an earlier call is dangling after this.
  GError** out() {
    g_clear_error(&err);
    return &err;
  }
  GError* err = nullptr;
};

// Checks domain, code and the exact message. The ASSERT guards the dereferences below it, but it
// only leaves this helper; the calling test carries on.
void expect_negotiation_error(const GError* err, const std::string& message) {
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->domain, GST_CORE_ERROR);
  EXPECT_EQ(err->code, GST_CORE_ERROR_NEGOTIATION);
  // The std::string operand makes this a comparison of contents, not of pointers.
  EXPECT_EQ(err->message, message);
}

// Both caps functions that read an element type refuse `caps` with
// `message` and write none of their outputs.
void expect_type_refused(const GstCaps* caps, const std::string& message) {
  // cv_type is handed to both calls without a reset, so the single check at the end catches a
  // write by either of them.
  Error e;
  int width = kUnwritten, height = kUnwritten, cv_type = kUnwritten;
  EXPECT_FALSE(gst_cv_type_from_caps(caps, &cv_type, e.out()));
  expect_negotiation_error(e.err, message);
  EXPECT_FALSE(gst_opencv_parse_cv_mat_params_from_caps(caps, &width, &height, &cv_type, e.out()));
  expect_negotiation_error(e.err, message);
  EXPECT_EQ(width, kUnwritten);
  EXPECT_EQ(height, kUnwritten);
  EXPECT_EQ(cv_type, kUnwritten);
}

// Collects the "format" field of each structure in order. A missing field, or one that holds a
// list instead of a single string, yields an empty name, so it shows up as a mismatch in the
// caller's comparison.
std::vector<std::string> format_names(const GstCaps* caps) {
  std::vector<std::string> names;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const gchar* f = gst_structure_get_string(gst_caps_get_structure(caps, i), "format");
    names.push_back(f ? f : "");
  }
  return names;
}

// A matrix with content of its own, to see that a failing call leaves it be.
cv::Mat owned_matrix() { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(42)); }

// The size is asserted first so that at(0, 0) is known to lie inside the matrix. The value 42
// comes from owned_matrix().
void expect_untouched(const cv::Mat& mat) {
  ASSERT_EQ(mat.rows, 1);
  ASSERT_EQ(mat.cols, 1);
  EXPECT_EQ(mat.at<uchar>(0, 0), 42);
}

// Freshly allocated buffer memory has undefined contents, hence the memset. The caller owns the
// returned reference and has to unref it.
GstBuffer* zeroed_buffer(size_t bytes) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_memset(buffer, 0, 0, bytes);
  return buffer;
}

// Holds the expected type twice, as OpenCV's macro and as a plain number, so the test also notices
// if the macro's numeric value changes.
struct FormatRow {
  const char* format;
  int cv_type;
  int value;
};

// An OpenCV type number is the depth plus eight times (channels - 1). Three 8-bit channels give 0
// + 2 * 8 = 16, four give 24, and a single 16-bit unsigned channel gives its depth, 2.
const FormatRow kSupported[] = {
    {"GRAY8", CV_8UC1, 0},      {"RGB", CV_8UC3, 16},  {"BGR", CV_8UC3, 16},
    {"RGBx", CV_8UC4, 24},      {"BGRx", CV_8UC4, 24}, {"xRGB", CV_8UC4, 24},
    {"xBGR", CV_8UC4, 24},      {"RGBA", CV_8UC4, 24}, {"BGRA", CV_8UC4, 24},
    {"ARGB", CV_8UC4, 24},      {"ABGR", CV_8UC4, 24}, {"GRAY16_BE", CV_16UC1, 2},
    {"GRAY16_LE", CV_16UC1, 2},
};

// Runs each format through three steps: format to type, type to caps, and fixed caps back to type.
// Only membership in the caps is checked here; the order of the formats belongs to the next test.
TEST(FormatTable, EverySupportedFormatMapsToItsTypeAndBack) {
  for (const FormatRow& row : kSupported) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(row.cv_type, row.value);
    int cv_type = kUnwritten;
    Error e;
    ASSERT_TRUE(gst_opencv_cv_image_type_from_video_format(gst_video_format_from_string(row.format),
                                                           &cv_type, e.out()));
    EXPECT_EQ(cv_type, row.value);
    EXPECT_EQ(e.err, nullptr);

    // Back to caps, fixed to this format and a size: the same type again.
    Caps back(gst_opencv_caps_from_cv_image_type(cv_type));
    std::vector<std::string> names = format_names(back.caps);
    EXPECT_NE(std::find(names.begin(), names.end(), row.format), names.end());
    std::string fixed =
        std::string("video/x-raw, format=") + row.format + ", width=4, height=2, framerate=30/1";
    Caps frame(fixed.c_str());
    // The caps built from the type carry ranges for size and frame rate, so a concrete 4x2 frame
    // at 30/1 has to fit within them.
    ASSERT_TRUE(gst_caps_can_intersect(frame.caps, back.caps));
    // Reset so that the value checked below must come from the caps call and not from the earlier
    // format lookup.
    cv_type = kUnwritten;
    ASSERT_TRUE(gst_cv_type_from_caps(frame.caps, &cv_type, e.out()));
    EXPECT_EQ(cv_type, row.value);
  }
}

// The vectors are compared whole, so a reordered, missing or additional format fails. Types with
// no matching format, including -1, must give caps that are empty but not NULL.
TEST(FormatTable, CapsFromATypeListItsFormatsInOrder) {
  struct Row {
    int cv_type;
    std::vector<std::string> formats;
  };
  const Row rows[] = {
      {CV_8UC1, {"GRAY8"}},
      {CV_8UC3, {"RGB", "BGR"}},
      {CV_8UC4, {"RGBx", "xRGB", "BGRx", "xBGR", "RGBA", "ARGB", "BGRA", "ABGR"}},
      {CV_16UC1, {"GRAY16_LE", "GRAY16_BE"}},
      {CV_8UC2, {}},
      {CV_32FC1, {}},
      {-1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cv_type);
    Caps caps(gst_opencv_caps_from_cv_image_type(row.cv_type));
    ASSERT_NE(caps.caps, nullptr);
    EXPECT_EQ(format_names(caps.caps), row.formats);
    EXPECT_EQ(gst_caps_is_empty(caps.caps), row.formats.empty());
    for (guint i = 0; i < gst_caps_get_size(caps.caps); ++i) {
      const GstStructure* s = gst_caps_get_structure(caps.caps, i);
      EXPECT_TRUE(gst_structure_has_name(s, "video/x-raw"));
      for (const char* field : {"width", "height"}) {
        const GValue* range = gst_structure_get_value(s, field);
        // The range getters need a GValue of the matching range type, so presence and type are
        // asserted before the bounds are read. A size runs from 1, so zero is excluded, up to
        // G_MAXINT.
        ASSERT_TRUE(range && GST_VALUE_HOLDS_INT_RANGE(range)) << field;
        EXPECT_EQ(gst_value_get_int_range_min(range), 1);
        EXPECT_EQ(gst_value_get_int_range_max(range), G_MAXINT);
      }
      // Unlike the size, the frame rate range starts at zero, which lets in caps with
      // framerate=0/1, GStreamer's notation for a variable rate.
      const GValue* rate = gst_structure_get_value(s, "framerate");
      ASSERT_TRUE(rate && GST_VALUE_HOLDS_FRACTION_RANGE(rate));
      const GValue* lo = gst_value_get_fraction_range_min(rate);
      const GValue* hi = gst_value_get_fraction_range_max(rate);
      EXPECT_EQ(gst_value_get_fraction_numerator(lo), 0);
      EXPECT_EQ(gst_value_get_fraction_numerator(hi), G_MAXINT);
      EXPECT_EQ(gst_value_get_fraction_denominator(hi), 1);
    }
  }
}

// Both names are real GStreamer formats, so the string lookup succeeds and the refusal comes from
// the mapping to an OpenCV type.
TEST(FormatTable, UnsupportedFormatsAreNamedInTheError) {
  for (const char* name : {"NV12", "I420"}) {
    SCOPED_TRACE(name);
    const std::string message = std::string("Unsupported video format ") + name;
    Error e;
    int cv_type = kUnwritten;
    EXPECT_FALSE(gst_opencv_cv_image_type_from_video_format(gst_video_format_from_string(name),
                                                            &cv_type, e.out()));
    expect_negotiation_error(e.err, message);
    EXPECT_EQ(cv_type, kUnwritten);

    // These caps are fixed and complete, so they parse as video info. The caps functions must then
    // fail with the same message as the direct lookup, not with the parsing error.
    std::string text = std::string("video/x-raw, format=") + name + ", width=640, height=480";
    Caps caps(text.c_str());
    expect_type_refused(caps.caps, message);
  }
  // A value outside the enumeration is named by its number.
  Error e;
  int cv_type = kUnwritten;
  EXPECT_FALSE(gst_opencv_cv_image_type_from_video_format(static_cast<GstVideoFormat>(100000),
                                                          &cv_type, e.out()));
  expect_negotiation_error(e.err, "Unsupported video format 100000");
}

TEST(CapsParsing, GeometryAndTypeFromRawVideoCaps) {
  Caps caps("video/x-raw, format=GRAY16_LE, width=638, height=3, framerate=30/1");
  Error e;
  int width = 0, height = 0, cv_type = 0;
  ASSERT_TRUE(gst_width_height_from_caps(caps.caps, &width, &height, e.out()));
  EXPECT_EQ(width, 638);
  EXPECT_EQ(height, 3);
  // Cleared so that the second function has to write the size itself instead of passing on the
  // results of the first.
  width = height = 0;
  ASSERT_TRUE(
      gst_opencv_parse_cv_mat_params_from_caps(caps.caps, &width, &height, &cv_type, e.out()));
  EXPECT_EQ(width, 638);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(cv_type, CV_16UC1);
}

TEST(CapsParsing, UnparseableCapsLeaveTheOutputsUnwritten) {
  // Each entry parses as caps but does not describe one fixed raw video frame: the size is
  // missing, the media type is audio, a field is a list or a range, or the caps are EMPTY or ANY.
  const char* texts[] = {
      "video/x-raw, format=BGR",  // no size
      "audio/x-raw, format=S16LE, layout=interleaved, rate=8000, channels=1",
      "video/x-raw, format={ BGR, RGB }, width=4, height=4",  // not fixed
      "video/x-raw, format=BGR, width=[ 1, 10 ], height=4",
      "EMPTY",
      "ANY",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Caps caps(text);
    ASSERT_NE(caps.caps, nullptr);
    // The expected text uses the serialised caps rather than the literal above, because
    // GStreamer's output adds field types, as in format=(string)BGR.
    const std::string message = "Failed to get video info from caps " + caps.text();
    Error e;
    int width = kUnwritten, height = kUnwritten;
    EXPECT_FALSE(gst_width_height_from_caps(caps.caps, &width, &height, e.out()));
    expect_negotiation_error(e.err, message);
    EXPECT_EQ(width, kUnwritten);
    EXPECT_EQ(height, kUnwritten);
    expect_type_refused(caps.caps, message);
  }
  Error e;
  int width = kUnwritten, height = kUnwritten;
  // NULL caps take the same error path, with the word NULL in place of the serialised caps.
  EXPECT_FALSE(gst_width_height_from_caps(nullptr, &width, &height, e.out()));
  expect_negotiation_error(e.err, "Failed to get video info from caps NULL");
  EXPECT_EQ(width, kUnwritten);
}

// The caps are valid throughout most of the test, so a failure there comes from the NULL argument
// alone. Width and height are passed as NULL in turn, and the message has to name the right one.
TEST(CapsParsing, NullArgumentsAreErrors) {
  Caps caps("video/x-raw, format=BGR, width=640, height=480");
  Error e;
  int width = kUnwritten, height = kUnwritten, cv_type = kUnwritten;

  EXPECT_FALSE(gst_width_height_from_caps(caps.caps, nullptr, &height, e.out()));
  expect_negotiation_error(e.err, "Width pointer shoud not be NULL");
  EXPECT_FALSE(gst_width_height_from_caps(caps.caps, &width, nullptr, e.out()));
  expect_negotiation_error(e.err, "Height pointer shoud not be NULL");
  // From here on the message text is left open: this call pins domain and code, and the following
  // ones only require that an error is set.
  EXPECT_FALSE(gst_cv_type_from_caps(caps.caps, nullptr, e.out()));
  ASSERT_NE(e.err, nullptr);
  EXPECT_EQ(e.err->domain, GST_CORE_ERROR);
  EXPECT_EQ(e.err->code, GST_CORE_ERROR_NEGOTIATION);
  EXPECT_FALSE(gst_opencv_cv_image_type_from_video_format(GST_VIDEO_FORMAT_BGR, nullptr, e.out()));
  EXPECT_NE(e.err, nullptr);
  EXPECT_FALSE(
      gst_opencv_parse_cv_mat_params_from_caps(caps.caps, &width, &height, nullptr, e.out()));
  EXPECT_NE(e.err, nullptr);
  EXPECT_FALSE(
      gst_opencv_cv_mat_params_from_video_info(nullptr, &width, &height, &cv_type, e.out()));
  EXPECT_NE(e.err, nullptr);
  // Several failing calls above received valid pointers next to the NULL one. The sentinels show
  // that none of those outputs was filled in before the call gave up.
  EXPECT_EQ(width, kUnwritten);
  EXPECT_EQ(height, kUnwritten);
  EXPECT_EQ(cv_type, kUnwritten);

  // Callers may pass no GError**.
  EXPECT_FALSE(gst_width_height_from_caps(caps.caps, nullptr, &height, nullptr));
  EXPECT_FALSE(gst_cv_type_from_caps(nullptr, &cv_type, nullptr));
  // The first successful call in this test, so cv_type changes from the sentinel only here.
  EXPECT_TRUE(gst_cv_type_from_caps(caps.caps, &cv_type, nullptr));
  EXPECT_EQ(cv_type, CV_8UC3);
}

// The size is valid and only the format is unsupported. Writing width and height before checking
// the type would therefore show up as 64 and 48 in place of the sentinels.
TEST(CapsParsing, VideoInfoOfAnUnsupportedFormatWritesNothing) {
  GstVideoInfo info;
  gst_video_info_init(&info);
  ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, 64, 48));
  Error e;
  int width = kUnwritten, height = kUnwritten, cv_type = kUnwritten;
  EXPECT_FALSE(gst_opencv_cv_mat_params_from_video_info(&info, &width, &height, &cv_type, e.out()));
  expect_negotiation_error(e.err, "Unsupported video format NV12");
  EXPECT_EQ(width, kUnwritten);
  EXPECT_EQ(height, kUnwritten);
  EXPECT_EQ(cv_type, kUnwritten);

  // Reuses the same info and the still unwritten outputs with a supported format, so the values
  // below can only come from this call.
  ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, 64, 48));
  ASSERT_TRUE(gst_opencv_cv_mat_params_from_video_info(&info, &width, &height, &cv_type, e.out()));
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(cv_type, CV_8UC4);
}

// The step is width times pixel size, and only three-byte pixels are rounded up to a multiple of
// four. BGR at 638 gives 1914, rounded to 1916; at 640 it is 1920 already. GRAY8 at 638 stays 638
// although that is no multiple of four.
TEST(BufferToMat, RowStepRoundsOnlyThreeBytePixels) {
  struct Row {
    const char* name;
    int width;
    int cv_type;
    size_t step;
  };
  const Row rows[] = {
      {"BGR 638 is padded to 4 bytes", 638, CV_8UC3, 1916},
      {"BGR 640 is packed", 640, CV_8UC3, 1920},
      {"BGR 1 is padded", 1, CV_8UC3, 4},
      {"GRAY8 638 is packed", 638, CV_8UC1, 638},
      {"RGBA 3 is packed", 3, CV_8UC4, 12},
      {"GRAY16 5 is packed", 5, CV_16UC1, 10},
  };
  const int height = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Exactly step times height bytes, for example 1916 * 3 = 5748, so a function that asked for
    // more than this would fail the test.
    GstBuffer* buffer = zeroed_buffer(row.step * height);
    cv::Mat mat = owned_matrix();
    ASSERT_TRUE(gst_buffer_to_cv_mat(buffer, &row.width, &height, &row.cv_type, mat));
    EXPECT_EQ(mat.rows, height);
    EXPECT_EQ(mat.cols, row.width);
    EXPECT_EQ(mat.type(), row.cv_type);
    EXPECT_EQ(mat.step[0], row.step);
    // Equal pointers show that the matrix is a header over the buffer's memory and not a copy.
    EXPECT_EQ(static_cast<void*>(mat.data), gst_buffer_to_void_pointer(buffer));
    // The header does not keep the buffer alive, so it is dropped before the memory it points to.
    mat.release();
    gst_buffer_unref(buffer);
  }
}

// Writes on one side and reads on the other, in both directions, to prove that matrix and buffer
// share their bytes. Row 1 is used because a wrong step would go unnoticed in row 0.
TEST(BufferToMat, HeaderAliasesTheBufferBytes) {
  const int width = 638, height = 2, cv_type = CV_8UC3;
  const size_t step = 1916;
  GstBuffer* buffer = zeroed_buffer(step * height);
  cv::Mat mat;
  ASSERT_TRUE(gst_buffer_to_cv_mat(buffer, &width, &height, &cv_type, mat));

  // Through the matrix, read back through the buffer: row 1, column 5.
  mat.at<cv::Vec3b>(1, 5) = cv::Vec3b(11, 22, 33);
  guint8 bytes[3] = {};
  // Row 1 starts at 1916 and column 5 is 15 bytes further, so the pixel lies at offset 1931.
  ASSERT_EQ(gst_buffer_extract(buffer, step + 5 * 3, bytes, 3), 3u);
  EXPECT_EQ(bytes[0], 11);
  EXPECT_EQ(bytes[1], 22);
  EXPECT_EQ(bytes[2], 33);

  // Through the buffer, read back through the matrix: the last pixel.
  const guint8 last[3] = {7, 8, 9};
  // Column 637 starts at 1916 + 1911 = 3827 and ends before 3830. The last two of the buffer's
  // 3832 bytes are row padding.
  gst_buffer_fill(buffer, step + (width - 1) * 3, last, 3);
  EXPECT_EQ(mat.at<cv::Vec3b>(1, width - 1), cv::Vec3b(7, 8, 9));
  // The padding stays outside the matrix.
  EXPECT_EQ(mat.ptr(1) - mat.ptr(0), static_cast<ptrdiff_t>(step));

  mat.release();
  gst_buffer_unref(buffer);
}

TEST(BufferToMat, BufferTooSmallForItsGeometryIsRefused) {
  struct Row {
    const char* name;
    int width;
    int height;
    int cv_type;
    size_t bytes;
  };
  // Two BGR rows of 638 need 3832 bytes, so 3831 and the packed 3828 are both refused. The GRAY8
  // case needs 1280 and has 640. The last case asks for roughly 2^65 bytes, more than a 64-bit
  // size can hold, so the size check has to cope with overflow.
  const Row rows[] = {
      {"one byte short", 638, 2, CV_8UC3, 2 * 1916 - 1},
      {"packed size without the row padding", 638, 2, CV_8UC3, 2 * 1914},
      {"one row of two", 640, 2, CV_8UC1, 640},
      {"geometry past any size", INT_MAX, INT_MAX, CV_16UC4, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GstBuffer* buffer = zeroed_buffer(row.bytes);
    cv::Mat mat = owned_matrix();
    EXPECT_FALSE(gst_buffer_to_cv_mat(buffer, &row.width, &row.height, &row.cv_type, mat));
    expect_untouched(mat);
    gst_buffer_unref(buffer);
  }
}

TEST(BufferToMat, BadArgumentsLeaveTheMatrixAlone) {
  GstBuffer* buffer = zeroed_buffer(64);
  GstBuffer* unmappable = kstest::unmappable_buffer(64);
  GstBuffer* empty = gst_buffer_new();
  // The function takes its numbers by pointer, so each value needs a named variable for the rows
  // to point to. CV_MAT_TYPE_MASK + 1 is the first number beyond the depth and channel bits.
  const int four = 4, zero = 0, negative = -4, gray = CV_8UC1, no_type = -1,
            past_types = CV_MAT_TYPE_MASK + 1;
  struct Row {
    const char* name;
    GstBuffer* buffer;
    const int* width;
    const int* height;
    const int* cv_type;
  };
  // Each row spoils one argument. The rest describe a 4x4 GRAY8 image of 16 bytes, which the
  // 64-byte buffer holds easily, so size is not what causes the refusal there.
  const Row rows[] = {
      {"NULL buffer", nullptr, &four, &four, &gray},
      {"NULL width", buffer, nullptr, &four, &gray},
      {"NULL height", buffer, &four, nullptr, &gray},
      {"NULL type", buffer, &four, &four, nullptr},
      {"zero width", buffer, &zero, &four, &gray},
      {"negative height", buffer, &four, &negative, &gray},
      {"negative type", buffer, &four, &four, &no_type},
      {"type past OpenCV's", buffer, &four, &four, &past_types},
      {"unmappable buffer", unmappable, &four, &four, &gray},
      {"buffer without memory", empty, &four, &four, &gray},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cv::Mat mat = owned_matrix();
    EXPECT_FALSE(gst_buffer_to_cv_mat(row.buffer, row.width, row.height, row.cv_type, mat));
    expect_untouched(mat);
  }
  // The pointer accessor reports the same three bad buffers with nullptr.
  EXPECT_EQ(gst_buffer_to_void_pointer(nullptr), nullptr);
  EXPECT_EQ(gst_buffer_to_void_pointer(unmappable), nullptr);
  EXPECT_EQ(gst_buffer_to_void_pointer(empty), nullptr);
  gst_buffer_unref(buffer);
  gst_buffer_unref(unmappable);
  gst_buffer_unref(empty);
}

// Mapping memory in several blocks merges it into a copy; only a writable
// buffer keeps that copy, so only there can a header point into it.
TEST(BufferToMat, ScatteredMemoryNeedsAWritableBuffer) {
  // Builds 16 bytes out of two separate 8-byte memories, enough for a 4x4 GRAY8 image only when
  // taken together. The buffer takes ownership of the appended memory, whose contents are not
  // cleared.
  auto two_blocks = [] {
    GstBuffer* buffer = zeroed_buffer(8);
    gst_buffer_append_memory(buffer, gst_allocator_alloc(nullptr, 8, nullptr));
    return buffer;
  };
  const int width = 4, height = 4, cv_type = CV_8UC1;

  GstBuffer* shared = two_blocks();
  // A buffer is writable only while it has a single reference. This second one is why two unrefs
  // follow below.
  gst_buffer_ref(shared);  // now read-only
  cv::Mat mat = owned_matrix();
  EXPECT_FALSE(gst_buffer_to_cv_mat(shared, &width, &height, &cv_type, mat));
  expect_untouched(mat);
  EXPECT_EQ(gst_buffer_to_void_pointer(shared), nullptr);
  gst_buffer_unref(shared);
  gst_buffer_unref(shared);

  GstBuffer* writable = two_blocks();
  ASSERT_TRUE(gst_buffer_to_cv_mat(writable, &width, &height, &cv_type, mat));
  // Pixel (3, 3) is byte 3 * 4 + 3 = 15, which was in the second block. Reading it back through
  // the buffer shows that the buffer kept the merged memory the header points into.
  mat.at<uchar>(3, 3) = 99;
  guint8 last = 0;
  gst_buffer_extract(writable, 15, &last, 1);
  EXPECT_EQ(last, 99);
  mat.release();
  gst_buffer_unref(writable);
}

// GRAY16_LE at width 6 takes 12 bytes a row, already a multiple of four, so the frame's rows carry
// no padding and the matrix step must be 12.
TEST(VideoFrameToMat, PackedRowsOverTheFrameBuffer) {
  GstVideoInfo info;
  gst_video_info_init(&info);
  ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY16_LE, 6, 3));
  GstBuffer* buffer = zeroed_buffer(GST_VIDEO_INFO_SIZE(&info));
  GstVideoFrame frame;
  ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  cv::Mat mat;
  ASSERT_TRUE(gst_videoframe_to_cv_mat(&frame, mat));
  EXPECT_EQ(mat.rows, 3);
  EXPECT_EQ(mat.cols, 6);
  EXPECT_EQ(mat.type(), CV_16UC1);
  EXPECT_EQ(mat.step[0], 12u);
  EXPECT_EQ(static_cast<void*>(mat.data), GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  gst_video_frame_unmap(&frame);
  // The header points into the frame's mapped memory, so it is not read after the unmap and is
  // released before the buffer goes.
  mat.release();
  gst_buffer_unref(buffer);

  // I420 maps as a video frame without trouble, but it has no OpenCV type in the table, so the
  // conversion must refuse it and keep the matrix as it was.
  ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, 6, 4));
  buffer = zeroed_buffer(GST_VIDEO_INFO_SIZE(&info));
  ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  mat = owned_matrix();
  EXPECT_FALSE(gst_videoframe_to_cv_mat(&frame, mat));
  expect_untouched(mat);
  gst_video_frame_unmap(&frame);
  gst_buffer_unref(buffer);
  EXPECT_FALSE(gst_videoframe_to_cv_mat(nullptr, mat));
}

// A source pad that answers a caps query with fixed caps and has no current
// caps of its own.
gboolean answer_caps_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  // Everything except a caps query goes to the default handler, so the pad otherwise behaves
  // normally.
  if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return gst_pad_query_default(pad, parent, query);
  // The caps were stored as the pad's private pointer by QueryPad. The query does not take over
  // that reference, so QueryPad remains the owner.
  gst_query_set_caps_result(query, static_cast<GstCaps*>(gst_pad_get_element_private(pad)));
  return TRUE;
}

// The pad stores only a borrowed pointer to the caps. The destructor body unrefs the pad before
// the caps member is destroyed, so the pointer stays valid for as long as the pad can answer
// queries.
struct QueryPad {
  explicit QueryPad(const char* caps_text) : caps(caps_text) {
    pad = gst_pad_new("src", GST_PAD_SRC);
    gst_pad_set_element_private(pad, caps.caps);
    gst_pad_set_query_function(pad, answer_caps_query);
  }
  ~QueryPad() { gst_object_unref(pad); }
  Caps caps;
  GstPad* pad;
};

TEST(PadToMat, GeometryFromThePadsCurrentCaps) {
  GstHarness* h = gst_harness_new("identity");
  // The harness sends these caps into the element, which gives its sink pad current caps, so no
  // caps query is needed to learn the geometry.
  gst_harness_set_src_caps_str(h, "video/x-raw, format=BGR, width=638, height=2, framerate=30/1");
  // Returns a new reference, which is dropped before the harness is torn down.
  GstPad* sink = gst_element_get_static_pad(h->element, "sink");
  GstBuffer* buffer = zeroed_buffer(2 * 1916);
  cv::Mat mat;
  ASSERT_TRUE(gst_pad_and_buffer_to_cv_mat(sink, buffer, mat));
  EXPECT_EQ(mat.rows, 2);
  EXPECT_EQ(mat.cols, 638);
  EXPECT_EQ(mat.type(), CV_8UC3);
  EXPECT_EQ(mat.step[0], 1916u);
  mat.release();
  gst_buffer_unref(buffer);
  gst_object_unref(sink);
  gst_harness_teardown(h);
}

TEST(PadToMat, GeometryFromACapsQuery) {
  QueryPad source("video/x-raw, format=GRAY16_LE, width=3, height=2");
  // Confirms the precondition: without current caps, the geometry can only come from the pad's
  // query function.
  ASSERT_EQ(gst_pad_get_current_caps(source.pad), nullptr);
  // Three 16-bit pixels take 6 bytes and two rows take 12, so the buffer fits only if the rows are
  // packed.
  GstBuffer* buffer = zeroed_buffer(12);
  cv::Mat mat;
  ASSERT_TRUE(gst_pad_and_buffer_to_cv_mat(source.pad, buffer, mat));
  EXPECT_EQ(mat.rows, 2);
  EXPECT_EQ(mat.cols, 3);
  EXPECT_EQ(mat.type(), CV_16UC1);
  mat.release();
  gst_buffer_unref(buffer);
}

TEST(PadToMat, FailuresAreLoggedAndLeaveTheMatrixAlone) {
  struct Row {
    const char* caps;
    size_t bytes;
    const char* log;  // nullptr: any error line
  };
  // The rows fail at different stages. FOO and a missing format are unknown names, NV12 is known
  // but has no OpenCV type, and the short buffer and the negative width get as far as the buffer
  // conversion. Its log line lists width, height and type, where 16 is CV_8UC3.
  const Row rows[] = {
      {"video/x-raw, format=FOO, width=4, height=2", 64, "Format FOO undefine"},
      {"video/x-raw, format=NV12, width=4, height=2", 64,
       "Get cv image type from format NV12 failed: Unsupported video format NV12"},
      {"video/x-raw, format=BGR, width=638, height=2", 2 * 1914,
       "Gst buffer to cv mat failed with 638 2 16"},
      {"video/x-raw, format=BGR, width=-3, height=2", 64,
       "Gst buffer to cv mat failed with -3 2 16"},
      {"video/x-raw, width=4, height=2", 64, "Format (null) undefine"},
      {"video/x-raw, format=BGR, width=[ 1, 8 ], height=2", 64, nullptr},
      {"EMPTY", 64, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caps);
    QueryPad source(row.caps);
    GstBuffer* buffer = zeroed_buffer(row.bytes);
    cv::Mat mat = owned_matrix();
    // Each row gets its own capture, so an error line from one row cannot satisfy the check of
    // another.
    kstest::LogCapture log("default", GST_LEVEL_ERROR);
    EXPECT_FALSE(gst_pad_and_buffer_to_cv_mat(source.pad, buffer, mat));
    expect_untouched(mat);
    if (row.log) {
      EXPECT_TRUE(log.has(GST_LEVEL_ERROR, row.log));
    } else {
      EXPECT_GE(log.count_at_least(GST_LEVEL_ERROR), 1u);
    }
    gst_buffer_unref(buffer);
  }
  // Eight bytes match the 4x2 GRAY8 caps used below, so apart from the NULL pad or NULL buffer the
  // arguments are usable. Both calls share one matrix, which is checked after the second.
  GstBuffer* buffer = zeroed_buffer(8);
  cv::Mat mat = owned_matrix();
  EXPECT_FALSE(gst_pad_and_buffer_to_cv_mat(nullptr, buffer, mat));
  QueryPad source("video/x-raw, format=GRAY8, width=4, height=2");
  EXPECT_FALSE(gst_pad_and_buffer_to_cv_mat(source.pad, nullptr, mat));
  expect_untouched(mat);
  gst_buffer_unref(buffer);
}

}  // namespace
