/*
 * Translates between GStreamer video descriptions and OpenCV matrix parameters, and lays cv::Mat
 * headers over buffer memory without copying pixels. One table links video formats to element
 * types and is searched in both directions. Caps are parsed into a GstVideoInfo, from which size
 * and type are read; the matrix functions then check the geometry, work out a row step and hand
 * both to a shared wrapper that finds the buffer's address and checks its size. A resulting matrix
 * does not own its pixels, so the buffer has to outlive it.
 */
#include "gstopencvutils.h"

#include <cstddef>
#include <string>

// Failures of the functions without a GError** are logged to GStreamer's
// default category.

namespace {

// One pairing of a video format with an element type. Several formats share a type, because the
// type records depth and channel count but not channel order: RGB and BGR are both CV_8UC3. Going
// from format to type gives one answer, going back gives a list.
struct FormatType {
  GstVideoFormat format;
  int cv_type;
};

// The supported formats. Within one element type the order is the order of
// the structures in caps made from that type.
const FormatType kFormats[] = {
    {GST_VIDEO_FORMAT_GRAY8, CV_8UC1},      {GST_VIDEO_FORMAT_RGB, CV_8UC3},
    {GST_VIDEO_FORMAT_BGR, CV_8UC3},        {GST_VIDEO_FORMAT_RGBx, CV_8UC4},
    {GST_VIDEO_FORMAT_xRGB, CV_8UC4},       {GST_VIDEO_FORMAT_BGRx, CV_8UC4},
    {GST_VIDEO_FORMAT_xBGR, CV_8UC4},       {GST_VIDEO_FORMAT_RGBA, CV_8UC4},
    {GST_VIDEO_FORMAT_ARGB, CV_8UC4},       {GST_VIDEO_FORMAT_BGRA, CV_8UC4},
    {GST_VIDEO_FORMAT_ABGR, CV_8UC4},       {GST_VIDEO_FORMAT_GRAY16_LE, CV_16UC1},
    {GST_VIDEO_FORMAT_GRAY16_BE, CV_16UC1},
};

// A NULL `err` is fine, since g_set_error then does nothing. Domain and code are the same for each
// use, so callers can tell failures apart only by the message.
#define KS_NEGOTIATION_ERROR(err, ...) \
  g_set_error((err), GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, __VA_ARGS__)

// Accepts NULL so that error messages can be built from whatever the caller passed in.
std::string caps_text(const GstCaps* caps) {
  if (caps == nullptr || !GST_IS_CAPS(caps)) return "NULL";
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  return result;
}

// The name of a video format, also for values outside the enumeration (which
// gst_video_format_to_string refuses).
std::string format_name(GstVideoFormat format) {
  // Taking a reference creates the enum class if nothing has used it yet; without that there would
  // be no table to look the value up in.
  auto* formats = static_cast<GEnumClass*>(g_type_class_ref(GST_TYPE_VIDEO_FORMAT));
  bool known = g_enum_get_value(formats, format) != nullptr;
  g_type_class_unref(formats);
  if (!known) return std::to_string(static_cast<int>(format));
  return gst_video_format_to_string(format);
}

// `info` is initialised before the caps are examined, so it holds defaults rather than stack
// garbage even when the early checks fail.
bool video_info_from_caps(const GstCaps* caps, GstVideoInfo* info, GError** err) {
  gst_video_info_init(info);
  // gst_video_info_from_caps asserts on unfixed caps; here they are just
  // caps without one frame geometry.
  if (caps != nullptr && GST_IS_CAPS(caps) && gst_caps_is_fixed(caps) &&
      gst_video_info_from_caps(info, caps)) {
    return true;
  }
  KS_NEGOTIATION_ERROR(err, "Failed to get video info from caps %s", caps_text(caps).c_str());
  return false;
}

bool size_pointers_given(const int* width, const int* height, GError** err) {
  if (width == nullptr) {
    KS_NEGOTIATION_ERROR(err, "Width pointer shoud not be NULL");
    return false;
  }
  if (height == nullptr) {
    KS_NEGOTIATION_ERROR(err, "Height pointer shoud not be NULL");
    return false;
  }
  return true;
}

bool type_pointer_given(const int* cv_type, GError** err) {
  if (cv_type == nullptr) {
    KS_NEGOTIATION_ERROR(err, "CV type pointer should not be NULL");
    return false;
  }
  return true;
}

// The address of the buffer's memory and its size, or NULL. The mapping is
// released before returning, so the address is only worth something when
// the buffer itself keeps the memory that was mapped.
guint8* stable_address(GstBuffer* buffer, gsize* size) {
  if (buffer == nullptr) {
    GST_ERROR("Buffer should not be NULL");
    return nullptr;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    GST_ERROR("Failed to map buffer %p for reading", static_cast<void*>(buffer));
    return nullptr;
  }
  // The values are copied out first because `map` must not be used after the unmap. A buffer
  // without any memory still maps successfully, with a NULL memory, hence the separate check
  // below.
  GstMemory* mapped = map.memory;
  guint8* data = map.data;
  *size = map.size;
  gst_buffer_unmap(buffer, &map);
  if (mapped == nullptr) {
    GST_ERROR("Buffer %p holds no memory", static_cast<void*>(buffer));
    return nullptr;
  }
  // Memory in several blocks maps as a merged copy, which a buffer that is
  // not writable does not keep: the address would dangle after the unmap.
  for (guint i = 0; i < gst_buffer_n_memory(buffer); ++i) {
    // Compares identity, not contents. A single block maps as itself and matches at index 0; on a
    // writable buffer the merged block replaces the old ones and matches too. Peeking takes no
    // reference, so nothing has to be released.
    if (gst_buffer_peek_memory(buffer, i) == mapped) return data;
  }
  GST_ERROR(
      "Buffer %p is spread over %u memory blocks and not writable; its pixels have no "
      "single address",
      static_cast<void*>(buffer), gst_buffer_n_memory(buffer));
  return nullptr;
}

// Builds a header of `height` x `width` elements of `cv_type`, `step` bytes
// apart, over the buffer and assigns it to `mat`, which is untouched on
// failure.
bool wrap_buffer(GstBuffer* buffer, int width, int height, int cv_type, size_t step, cv::Mat& mat) {
  gsize size = 0;
  guint8* data = stable_address(buffer, &size);
  if (data == nullptr) return false;
  // Written as a division so that huge geometries cannot overflow.
  if (step > size / static_cast<size_t>(height)) {
    GST_ERROR("Buffer of %" G_GSIZE_FORMAT " bytes is too small for %d rows of %" G_GSIZE_FORMAT
              " bytes",
              size, height, static_cast<gsize>(step));
    return false;
  }
  // OpenCV reports bad arguments, such as a step shorter than a row, by throwing. The exception is
  // turned into a return value here so that it does not travel out through the C interface.
  try {
    mat = cv::Mat(height, width, cv_type, data, step);
  } catch (const cv::Exception& e) {
    GST_ERROR("Failed to build a %dx%d matrix of type %d: %s", width, height, cv_type, e.what());
    return false;
  }
  return true;
}

// Runs before any step is computed: a negative width would become a huge size_t, and a zero height
// would divide by zero in wrap_buffer.
bool geometry_valid(int width, int height, int cv_type) {
  if (width <= 0 || height <= 0) {
    GST_ERROR("Invalid frame geometry %dx%d", width, height);
    return false;
  }
  if (cv_type < 0 || cv_type > CV_MAT_TYPE_MASK) {
    GST_ERROR("Invalid OpenCV element type %d", cv_type);
    return false;
  }
  return true;
}

// Bytes in a row without padding, e.g. 640 pixels of CV_8UC4 give 2560. The width is widened
// before multiplying so the product is not computed in int.
size_t packed_row_step(int width, int cv_type) {
  return static_cast<size_t>(width) * CV_ELEM_SIZE(cv_type);
}

}  // namespace

extern "C" {

// Does not consult kFormats, so fixed I420 caps yield a size here although the type lookup rejects
// that format.
gboolean gst_width_height_from_caps(const GstCaps* caps, int* width, int* height, GError** err) {
  if (!size_pointers_given(width, height, err)) return FALSE;
  GstVideoInfo info;
  if (!video_info_from_caps(caps, &info, err)) return FALSE;
  *width = GST_VIDEO_INFO_WIDTH(&info);
  *height = GST_VIDEO_INFO_HEIGHT(&info);
  return TRUE;
}

gboolean gst_cv_type_from_caps(const GstCaps* caps, int* cv_type, GError** err) {
  if (!type_pointer_given(cv_type, err)) return FALSE;
  GstVideoInfo info;
  if (!video_info_from_caps(caps, &info, err)) return FALSE;
  return gst_opencv_cv_image_type_from_video_format(GST_VIDEO_INFO_FORMAT(&info), cv_type, err);
}

// The caps are parsed before the output pointers are checked, so with both wrong the error is
// about the caps.
gboolean gst_opencv_parse_cv_mat_params_from_caps(const GstCaps* caps, int* width, int* height,
                                                  int* cv_type, GError** err) {
  GstVideoInfo info;
  if (!video_info_from_caps(caps, &info, err)) return FALSE;
  return gst_opencv_cv_mat_params_from_video_info(&info, width, height, cv_type, err);
}

gboolean gst_opencv_cv_mat_params_from_video_info(const GstVideoInfo* info, int* width, int* height,
                                                  int* cv_type, GError** err) {
  if (info == nullptr) {
    KS_NEGOTIATION_ERROR(err, "Video info pointer should not be NULL");
    return FALSE;
  }
  if (!size_pointers_given(width, height, err) || !type_pointer_given(cv_type, err)) return FALSE;
  // The type goes into a local first, so an unsupported format leaves all three outputs unchanged.
  int type = 0;
  if (!gst_opencv_cv_image_type_from_video_format(GST_VIDEO_INFO_FORMAT(info), &type, err)) {
    return FALSE;
  }
  *width = GST_VIDEO_INFO_WIDTH(info);
  *height = GST_VIDEO_INFO_HEIGHT(info);
  *cv_type = type;
  return TRUE;
}

gboolean gst_opencv_cv_image_type_from_video_format(GstVideoFormat format, int* cv_type,
                                                    GError** err) {
  if (!type_pointer_given(cv_type, err)) return FALSE;
  for (const FormatType& row : kFormats) {
    if (row.format == format) {
      *cv_type = row.cv_type;
      return TRUE;
    }
  }
  KS_NEGOTIATION_ERROR(err, "Unsupported video format %s", format_name(format).c_str());
  return FALSE;
}

// The caller owns the result. CV_16UC1 gives two structures, GRAY16_LE then GRAY16_BE; a type
// outside the table gives empty caps, not NULL.
GstCaps* gst_opencv_caps_from_cv_image_type(int cv_type) {
  GstCaps* caps = gst_caps_new_empty();
  for (const FormatType& row : kFormats) {
    if (row.cv_type != cv_type) continue;
    gchar* text = g_strdup_printf(
        "video/x-raw, format = (string) %s, width = (int) [ 1, max ], height = (int) [ 1, max ], "
        "framerate = (fraction) [ 0, max ]",
        gst_video_format_to_string(row.format));
    GstStructure* structure = gst_structure_from_string(text, nullptr);
    g_free(text);
    // Appending hands the structure over to the caps, so it is not freed here.
    if (structure != nullptr) gst_caps_append_structure(caps, structure);
  }
  return caps;
}

// Returns NULL on failure. The size is dropped, so the caller has to know the extent by other
// means.
void* gst_buffer_to_void_pointer(GstBuffer* buffer) {
  gsize size = 0;
  return stable_address(buffer, &size);
}

gboolean gst_videoframe_to_cv_mat(GstVideoFrame* frame, cv::Mat& mat) {
  if (frame == nullptr) {
    GST_ERROR("Video frame should not be NULL");
    return FALSE;
  }
  int width = 0, height = 0, cv_type = 0;
  GError* err = nullptr;
  if (!gst_opencv_cv_mat_params_from_video_info(&frame->info, &width, &height, &cv_type, &err)) {
    // `err` is set whenever the call above returns FALSE, so it can be dereferenced without a
    // check.
    GST_ERROR("%s", err->message);
    g_error_free(err);
    return FALSE;
  }
  if (!geometry_valid(width, height, cv_type)) return FALSE;
  return wrap_buffer(frame->buffer, width, height, cv_type, packed_row_step(width, cv_type), mat);
}

gboolean gst_buffer_to_cv_mat(GstBuffer* buffer, const int* width, const int* height,
                              const int* cv_type, cv::Mat& mat) {
  if (width == nullptr || height == nullptr || cv_type == nullptr) {
    GST_ERROR("Width, height and type pointers should not be NULL");
    return FALSE;
  }
  if (!geometry_valid(*width, *height, *cv_type)) return FALSE;
  // For CV_8UC3 the packed step is rounded up to a multiple of 4: width 5 gives 15 bytes, then 16;
  // width 6 gives 18, then 20. A width divisible by 4 needs no rounding, as 4 pixels already take
  // 12 bytes.
  size_t step = packed_row_step(*width, *cv_type);
  // GStreamer starts every row of 3-byte pixels on a 4-byte boundary.
  if (*cv_type == CV_8UC3 && *width % 4 != 0) step = (step + 3) & ~static_cast<size_t>(3);
  return wrap_buffer(buffer, *width, *height, *cv_type, step, mat);
}

gboolean gst_pad_and_buffer_to_cv_mat(GstPad* pad, GstBuffer* buffer, cv::Mat& mat) {
  if (pad == nullptr || !GST_IS_PAD(pad)) {
    GST_ERROR("Pad should not be NULL");
    return FALSE;
  }
  // Before negotiation there are no current caps, and the queried ones may be unfixed. That is why
  // the first structure is read directly instead of through a GstVideoInfo, which needs fixed
  // caps. Either call returns a reference that is released at the end.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);

  gboolean ok = FALSE;
  int width = 0, height = 0, cv_type = 0;
  const GstStructure* structure =
      caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const gchar* format_text = structure ? gst_structure_get_string(structure, "format") : nullptr;
  GstVideoFormat format =
      format_text ? gst_video_format_from_string(format_text) : GST_VIDEO_FORMAT_UNKNOWN;
  GError* err = nullptr;
  // A width or height that is still a range, such as [ 1, max ], is not an int and ends up here.
  // The NULL test must come first, as it guards the two reads after it.
  if (structure == nullptr || !gst_structure_get_int(structure, "width", &width) ||
      !gst_structure_get_int(structure, "height", &height)) {
    GST_ERROR("Caps %s of pad %s:%s give no width and height", caps_text(caps).c_str(),
              GST_DEBUG_PAD_NAME(pad));
  } else if (format == GST_VIDEO_FORMAT_UNKNOWN) {
    GST_ERROR("Format %s undefine", format_text ? format_text : "(null)");
  } else if (!gst_opencv_cv_image_type_from_video_format(format, &cv_type, &err)) {
    GST_ERROR("Get cv image type from format %s failed: %s", format_text, err->message);
    g_error_free(err);
  } else if (!gst_buffer_to_cv_mat(buffer, &width, &height, &cv_type, mat)) {
    GST_ERROR("Gst buffer to cv mat failed with %d %d %d", width, height, cv_type);
  } else {
    ok = TRUE;
  }
  // `structure` and `format_text` point into the caps, so the reference is dropped only after the
  // last message that prints them.
  if (caps != nullptr) gst_caps_unref(caps);
  return ok;
}

}  // extern "C"
