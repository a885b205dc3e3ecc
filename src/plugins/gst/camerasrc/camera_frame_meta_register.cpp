// Registers the camera frame meta and attaches it; both camera plugins carry
// a copy, and whichever loads first registers the types.
#include "camera_frame_meta_register.h"

namespace kscam {
namespace {

constexpr char kImplementation[] = "KsCameraFrameMeta";

gboolean init_meta(GstMeta* meta, gpointer, GstBuffer*) {
  reinterpret_cast<KsCameraFrameMeta*>(meta)->frame_number = 0;
  return TRUE;
}

// The number belongs to the frame, whatever is done to its buffer.
gboolean transform_meta(GstBuffer* destination, GstMeta* meta, GstBuffer*, GQuark, gpointer) {
  add_camera_frame_meta(destination, reinterpret_cast<KsCameraFrameMeta*>(meta)->frame_number);
  return TRUE;
}

const GstMetaInfo* meta_info() {
  static const GstMetaInfo* info = nullptr;
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GType api = ks_camera_frame_meta_api_get_type();
    if (api == 0) {
      static const gchar* tags[] = {nullptr};
      api = gst_meta_api_type_register(KS_CAMERA_FRAME_META_API_NAME, tags);
    }
    info = gst_meta_get_info(kImplementation);
    if (info == nullptr) {
      info = gst_meta_register(api, kImplementation, sizeof(KsCameraFrameMeta), init_meta, nullptr,
                               transform_meta);
    }
    g_once_init_leave(&once, 1);
  }
  return info;
}

}  // namespace

void register_camera_frame_meta() { meta_info(); }

void add_camera_frame_meta(GstBuffer* buffer, guint64 frame_number) {
  auto* meta =
      reinterpret_cast<KsCameraFrameMeta*>(gst_buffer_add_meta(buffer, meta_info(), nullptr));
  if (meta != nullptr) meta->frame_number = frame_number;
}

}  // namespace kscam
