// The per-property setters: each turns record fields into backend calls, by
// its own rule. `feature` is the GenICam name the backend gave the property.
// True when the property is in force or left alone by its rule.
#pragma once

#include "gst_ksl_common.h"

extern "C" {

// Without a pixel format, reads the camera's current one into the record.
KSL_API bool ks_camera_set_pixel_format(KsCamerasrc* camera, const char* feature);
// A width / height of 0 is read from the camera's feature into the record.
KSL_API bool ks_camera_set_width(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_height(KsCamerasrc* camera, const char* feature);
// 99999 leaves the offset alone.
KSL_API bool ks_camera_set_offsetx(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_offsety(KsCamerasrc* camera, const char* feature);
// Enables the custom rate as setfps says, writes fps when enabled, and reads
// the resulting rate back into fps; false only when it cannot be read.
KSL_API bool ks_camera_set_frame_rate(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_black_level(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_auto_gain(KsCamerasrc* camera, const char* feature);
// Written only when autogain is exactly "Off".
KSL_API bool ks_camera_set_gain(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_gamma(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_binningh(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_binningv(KsCamerasrc* camera, const char* feature);
// Continuous or triggered, with the trigger source and selector.
KSL_API bool ks_camera_set_mode(KsCamerasrc* camera, const char* feature);
KSL_API bool ks_camera_set_auto_exposure(KsCamerasrc* camera, const char* feature);
// Written only when autoexposure is exactly "Off".
KSL_API bool ks_camera_set_exposure(KsCamerasrc* camera, const char* feature);

}  // extern "C"
