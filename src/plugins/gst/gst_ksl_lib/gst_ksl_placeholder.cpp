// Stands in for a vendor backend that this build does not have yet: a table
// with every operation empty, so every layer call returns false and the
// element fails to start with a readable error, while the plugin still loads
// and shows its properties.
#include "gst_ksl_dev.h"
#include "gst_ksl_internal.h"

namespace {

camera_dev placeholder_camera;
int32_t print_level = 0;

}  // namespace

camera_dev* get_dev(unsigned char type) {
  placeholder_camera.print_level = &print_level;
  return &placeholder_camera;
}

int ksl_list_cameras(camera_dev*, KsCameraInfo*, int) { return -1; }

int ksl_enum_entries(camera_dev*, const char*, KsEntryName*, int, KsEntryName*) { return -1; }
uint32_t ksl_frame_capacity(camera_dev*) { return 0; }
bool ksl_get_one_frame_into(camera_dev*, void*, uint32_t, uint32_t*) { return false; }
