// The generic typed feature accessors: direct forwards to the backend's table.
#include "gst_ksl_dev.h"

#include "gst_ksl_common.h"
#include "gst_ksl_internal.h"

// Null until the first gst_ksl_dev_log call fills it in; the accessors below neither read nor need
// it.
static GstDebugCategory* ks_camerasrc_gstksllib_debug = nullptr;

// The GLib once guard lets one caller create the category while others that arrive meanwhile wait
// for g_once_init_leave; later calls fall straight through. The value handed to g_once_init_leave
// must be nonzero, because zero means "not yet initialised".
void gst_ksl_dev_log() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    ks_camerasrc_gstksllib_debug = ksl_new_debug_category();
    g_once_init_leave(&once, 1);
  }
}

// The backend table appears twice on purpose: first for ksl_call to find the slot in, then as the
// slot's own first argument. The `false` between them is the result when there is no table or no
// function in the slot. `camera` itself is dereferenced before any check, so it must not be null.
bool ksl_device_set_boolean_feature_value(KsCamerasrc* camera, const char* feature, bool value) {
  return ksl_call(camera->dev, KSL_SLOT(set_boolean_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_get_boolean_feature_value(KsCamerasrc* camera, const char* feature, bool* value) {
  return ksl_call(camera->dev, KSL_SLOT(get_boolean_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_set_integer_feature_value(KsCamerasrc* camera, const char* feature, int64_t value) {
  return ksl_call(camera->dev, KSL_SLOT(set_integer_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_get_integer_feature_value(KsCamerasrc* camera, const char* feature,
                                          int64_t* value) {
  return ksl_call(camera->dev, KSL_SLOT(get_integer_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_set_float_feature_value(KsCamerasrc* camera, const char* feature, double value) {
  return ksl_call(camera->dev, KSL_SLOT(set_float_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_get_float_feature_value(KsCamerasrc* camera, const char* feature, double* value) {
  return ksl_call(camera->dev, KSL_SLOT(get_float_feature_value), false, camera->dev, feature,
                  value);
}

bool ksl_device_set_string_feature_value(KsCamerasrc* camera, const char* feature,
                                         const char* value) {
  return ksl_call(camera->dev, KSL_SLOT(set_string_feature_value), false, camera->dev, feature,
                  value);
}

// The Spinnaker table leaves both string slots empty, so with that backend this returns false and
// `*value` keeps what it held.
bool ksl_device_get_string_feature_value(KsCamerasrc* camera, const char* feature,
                                         const char** value) {
  return ksl_call(camera->dev, KSL_SLOT(get_string_feature_value), false, camera->dev, feature,
                  value);
}
