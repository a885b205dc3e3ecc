// The camera's own account of a frame, on every buffer a camera source
// pushes: its frame number (KsCameraFrameMeta) and, when the camera's clock
// reads as time, its timestamp as a GstReferenceTimestampMeta whose reference
// is KS_CAMERA_TIMESTAMP_CAPS. Readers need no link to a camera plugin: the
// meta's API type is found by name once a plugin has registered it.
//
//   const KsCameraFrameMeta* frame = ks_buffer_get_camera_frame_meta(buffer);
//   if (frame != NULL) printf("camera frame %" G_GUINT64_FORMAT "\n", frame->frame_number);
#pragma once

#include <gst/gst.h>

// The reference of the camera's timestamps (nanoseconds of the camera clock).
#define KS_CAMERA_TIMESTAMP_CAPS "timestamp/x-camera"

#define KS_CAMERA_FRAME_META_API_NAME "KsCameraFrameMetaAPI"

typedef struct KsCameraFrameMeta {
  GstMeta meta;
  guint64 frame_number;  // the camera's frame counter; a gap means frames were lost
} KsCameraFrameMeta;

// 0 until a camera plugin has been loaded.
static inline GType ks_camera_frame_meta_api_get_type(void) {
  return g_type_from_name(KS_CAMERA_FRAME_META_API_NAME);
}

static inline KsCameraFrameMeta* ks_buffer_get_camera_frame_meta(GstBuffer* buffer) {
  const GType api = ks_camera_frame_meta_api_get_type();
  return api != 0 ? (KsCameraFrameMeta*)gst_buffer_get_meta(buffer, api) : NULL;
}

// The camera's timestamp of `buffer` in nanoseconds; false when it has none.
static inline gboolean ks_buffer_get_camera_timestamp(GstBuffer* buffer, GstClockTime* timestamp) {
  GstCaps* reference = gst_caps_from_string(KS_CAMERA_TIMESTAMP_CAPS);
  GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, reference);
  gst_caps_unref(reference);
  if (meta == NULL) return FALSE;
  *timestamp = meta->timestamp;
  return TRUE;
}
