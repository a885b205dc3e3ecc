// Registration and attachment of the camera frame meta, for the camera
// sources; readers use camera_frame_meta.h alone.
#pragma once

#include "camera_frame_meta.h"

namespace kscam {

// Registers the meta's API and implementation unless a plugin already did.
void register_camera_frame_meta();
void add_camera_frame_meta(GstBuffer* buffer, guint64 frame_number);

}  // namespace kscam
