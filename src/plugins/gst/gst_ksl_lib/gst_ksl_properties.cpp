// The per-property setters: the rule that decides whether and how each
// record value reaches the camera, and the values read back into the record.
#include "gst_ksl_properties.h"

#include <cmath>
#include <cstring>

#include "gst_ksl_internal.h"

// Turns fields of the camera record into calls on the backend's operation table, with a rule per
// property for whether to write, skip or first fill in the value. Control runs from a setter,
// sometimes through a shared helper, into ksl_call, which answers with a fallback when the table
// or the operation is absent. Pixel format, width, height and frame rate also flow back, so a
// later call starts from what the camera reported. Gain and exposure are decided by the mode text
// in the record, not by asking the camera for its mode.
static GstDebugCategory* ks_camerasrc_gstksllib_debug = nullptr;
#define GST_CAT_DEFAULT ks_camerasrc_gstksllib_debug

// Functions here that log call this first, because the category pointer is null until then. Repeat
// calls cost only the guard check, and a second thread arriving during creation waits for the
// first.
void gst_ksl_properties_log() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    ks_camerasrc_gstksllib_debug = ksl_new_debug_category();
    // Leaves the guard only after the pointer is stored, so whoever gets past it finds the
    // category ready. The value passed has to be nonzero, as zero means not yet initialised.
    g_once_init_leave(&once, 1);
  }
}

namespace {

// Gain and exposure values count only under a manual mode; the comparison is
// case-sensitive, and an unset mode is not "Off".
bool is_manual(const char* mode) { return mode != nullptr && std::strcmp(mode, "Off") == 0; }

// Width and height: 0 takes the camera's current value into the record.
bool set_size(KsCamerasrc* camera, const char* feature, int64_t* size,
              bool (*camera_dev::*slot)(camera_dev*, int64_t), const char* slot_name,
              const char* invalid) {
  gst_ksl_properties_log();
  // With a width of 0 and a camera reporting 1920, the record becomes 1920 and 1920 is also
  // written to the camera. The next call sees 1920 and skips the read.
  if (*size == 0) {
    int64_t current = 0;
    // A null feature name ends here before the device is asked. On either failure the record keeps
    // its 0, so a later call tries the read again.
    if (feature == nullptr || !ksl_device_get_integer_feature_value(camera, feature, &current)) {
      GST_INFO("%s", invalid);
      return false;
    }
    *size = current;
  }
  return ksl_call(camera->dev, slot, slot_name, false, camera->dev, *size);
}

// Unlike a size, an offset of 0 is a real request and is written. The value comes in by copy, so
// the record's offset is not changed here.
bool set_offset(KsCamerasrc* camera, int64_t offset,
                bool (*camera_dev::*slot)(camera_dev*, int64_t), const char* slot_name) {
  if (offset == KS_CAMERA_OFFSET_UNSET) return true;
  return ksl_call(camera->dev, slot, slot_name, false, camera->dev, offset);
}

}  // namespace

bool ks_camera_set_pixel_format(KsCamerasrc* camera, const char* feature) {
  // Only null asks for the camera's format; an empty text in the record is passed to the backend
  // as it stands.
  if (camera->pixel_format == nullptr) {
    // A missing operation gives null, the same as a failed read, so one test below covers both.
    const char* current = ksl_call(camera->dev, KSL_SLOT(get_pixel_format), nullptr, camera->dev);
    // An empty name is a read that found nothing; the record stays unset.
    if (current == nullptr || current[0] == '\0') return false;
    // A copy of its own: the backend may reuse its storage for a later read.
    ks_camera_set_string(&camera->pixel_format, current);
  }
  return ksl_call(camera->dev, KSL_SLOT(set_pixel_format), false, camera->dev,
                  camera->pixel_format);
}

bool ks_camera_set_width(KsCamerasrc* camera, const char* feature) {
  // Passes the field's address so that a size read from the camera stays in the record. KSL_SLOT
  // expands to two arguments, the member pointer and its name for the log.
  return set_size(camera, feature, &camera->width, KSL_SLOT(set_camera_width),
                  "Invalid camera width\n");
}

bool ks_camera_set_height(KsCamerasrc* camera, const char* feature) {
  return set_size(camera, feature, &camera->height, KSL_SLOT(set_camera_height),
                  "Invalid camera height\n");
}

bool ks_camera_set_offsetx(KsCamerasrc* camera, const char* feature) {
  return set_offset(camera, camera->offsetx, KSL_SLOT(set_camera_offsetx));
}

bool ks_camera_set_offsety(KsCamerasrc* camera, const char* feature) {
  return set_offset(camera, camera->offsety, KSL_SLOT(set_camera_offsety));
}

// The fps field is both request and result: with setfps on, a request of 60 that the camera holds
// to 41.5 leaves 41.5 in the record and returns true. A later call then requests 41.5.
bool ks_camera_set_frame_rate(KsCamerasrc* camera, const char* feature) {
  gst_ksl_properties_log();
  bool enable = camera->setfps != FALSE;
  // Only the resulting rate decides: a refused request leaves the camera's.
  ksl_call(camera->dev, KSL_SLOT(set_frame_rate_enable), false, camera->dev, enable);
  if (enable) ksl_call(camera->dev, KSL_SLOT(set_frame_rate), false, camera->dev, camera->fps);
  double resulting = ksl_call(camera->dev, KSL_SLOT(get_camera_frame_rate), -1.0, camera->dev);
  // NaN compares unequal to everything, so without this step it would pass the failure test below
  // and be kept as a rate. Infinity is folded into -1.0 too.
  if (!std::isfinite(resulting)) resulting = -1.0;
  // Stored before the test, so after a failed read the record holds -1.0 instead of the requested
  // rate.
  camera->fps = resulting;
  if (resulting == -1.0) {
    GST_ERROR("Failed to get resulting fps\n");
    return false;
  }
  GST_INFO("Current frame rate: %f\n", resulting);
  return true;
}

bool ks_camera_set_black_level(KsCamerasrc* camera, const char* feature) {
  return ksl_call(camera->dev, KSL_SLOT(set_camera_black_level), false, camera->dev,
                  camera->blacklevel);
}

// A null mode leaves the camera's own setting and counts as success; other text goes to the
// backend unchecked.
bool ks_camera_set_auto_gain(KsCamerasrc* camera, const char* feature) {
  if (camera->autogain == nullptr) return true;
  return ksl_call(camera->dev, KSL_SLOT(set_camera_auto_gain), false, camera->dev,
                  camera->autogain);
}

// With autogain null, "Once" or even "off", the gain is skipped and the result is still true, so
// true does not prove that the value was written.
bool ks_camera_set_gain(KsCamerasrc* camera, const char* feature) {
  if (!is_manual(camera->autogain)) return true;
  return ksl_call(camera->dev, KSL_SLOT(set_camera_gain), false, camera->dev, camera->gain);
}

bool ks_camera_set_gamma(KsCamerasrc* camera, const char* feature) {
  return ksl_call(camera->dev, KSL_SLOT(set_camera_gamma), false, camera->dev, camera->gamma);
}

bool ks_camera_set_binningh(KsCamerasrc* camera, const char* feature) {
  return ksl_call(camera->dev, KSL_SLOT(set_camera_binningh), false, camera->dev, camera->binningh);
}

bool ks_camera_set_binningv(KsCamerasrc* camera, const char* feature) {
  return ksl_call(camera->dev, KSL_SLOT(set_camera_binningv), false, camera->dev, camera->binningv);
}

bool ks_camera_set_mode(KsCamerasrc* camera, const char* feature) {
  gst_ksl_properties_log();
  bool continuous = camera->continuous != FALSE;
  const char* source = camera->trigger_source;
  const char* selector = camera->trigger_selector;
  if (source == nullptr || selector == nullptr) {
    // A single missing text is enough to refuse triggered mode, and the refusal comes before the
    // backend is called.
    if (!continuous) {
      GST_ERROR("Triggered mode needs a trigger source and a trigger selector\n");
      return false;
    }
    // Free-running acquisition uses neither; the backend still gets texts.
    if (source == nullptr) source = "";
    if (selector == nullptr) selector = "";
  }
  // In continuous mode, source and selector texts that are set are still handed over; only missing
  // ones are replaced.
  return ksl_call(camera->dev, KSL_SLOT(set_camera_mode), false, camera->dev, continuous, source,
                  selector);
}

bool ks_camera_set_auto_exposure(KsCamerasrc* camera, const char* feature) {
  if (camera->autoexposure == nullptr) return true;
  return ksl_call(camera->dev, KSL_SLOT(set_camera_auto_exposure), false, camera->dev,
                  camera->autoexposure);
}

// Follows the same rule as gain, but looks at autoexposure, so the two can be manual
// independently.
bool ks_camera_set_exposure(KsCamerasrc* camera, const char* feature) {
  if (!is_manual(camera->autoexposure)) return true;
  return ksl_call(camera->dev, KSL_SLOT(set_camera_exposure), false, camera->dev, camera->exposure);
}
