// The backend operations table and the generic typed feature accessors of the
// camera device layer.
#pragma once

#include <cstdint>

#include "gst_ksl_export.h"

// Which backend a camera record drives.
enum camera_type : uint8_t {
  CAMERA_TYPE_NONE = 0,  // selecting a device fails
  CAMERA_TYPE_HIK = 1,   // Hikvision MVS
  CAMERA_TYPE_FLIR = 2,  // FLIR Spinnaker
};

// Camera properties; the values are the element's GObject property ids.
enum propid : int32_t {
  PROP_HALDEBUG = 1,
  PROP_WIDTH = 2,
  PROP_HEIGHT = 3,
  PROP_NUM_BUFFERS = 4,
  PROP_PIXEL_FORMAT = 5,
  PROP_CAMERA = 6,
  PROP_FLIPX = 7,
  PROP_FLIPY = 8,
  PROP_OFFSETX = 9,
  PROP_OFFSETY = 10,
  PROP_FPS = 11,
  PROP_SETFPS = 12,
  PROP_BLACKLEVEL = 13,
  PROP_GAIN = 14,
  PROP_AUTOGAIN = 15,
  PROP_GAMMA = 16,
  PROP_BINNINGH = 17,
  PROP_BINNINGV = 18,
  PROP_CONTINUOUS = 19,
  PROP_EXPOSURE = 20,
  PROP_AUTOEXPOSURE = 21,
  PROP_TRIGGERSOURCE = 22,
  PROP_TRIGGERSELECTOR = 23,
  PROP_SERIAL = 24,  // chooses the camera by serial number; no camera feature
};

struct KsCamerasrc;

// A backend's operations table: 38 slots in this order, then the device
// state. Every bool reports success with true. A slot a backend leaves empty
// (nullptr) is never called: the layer function that would call it returns
// false (nullptr for a pointer, -1.0 for the frame rate).
struct camera_dev {
  // 0: prepares the per-connection state; called at every selection.
  void (*init)();
  // 1: enumerates and chooses by id (-1: exactly one camera must be present).
  bool (*device_enumerate)(camera_dev* dev, int32_t camera_id);
  bool (*connect_device)(camera_dev* dev);     // 2
  bool (*disconnect_device)(camera_dev* dev);  // 3
  bool (*start_acquisition)(camera_dev* dev);  // 4
  bool (*stop_acquisition)(camera_dev* dev);   // 5
  // 6: waits (bounded by the backend's time-out) for the next frame; its byte
  // count goes to `size`. nullptr when no frame came. Spinnaker lends the
  // bytes until release_capture_buffer; MVS hands over a malloc'd block that
  // the caller frees.
  const void* (*get_one_frame)(camera_dev* dev, uint32_t* size);
  // 7: GenICam feature name of a property, nullptr when it has none.
  const char* (*get_feature_name)(propid id);
  bool (*release_capture_buffer)(camera_dev* dev);              // 8
  bool (*set_camera_offsetx)(camera_dev* dev, int64_t offset);  // 9
  bool (*set_camera_offsety)(camera_dev* dev, int64_t offset);  // 10
  bool (*set_pixel_format)(camera_dev* dev, const char* name);  // 11
  // 12: name of the current PixelFormat entry, in storage that stays valid;
  // nullptr when it cannot be read.
  const char* (*get_pixel_format)(camera_dev* dev);
  bool (*set_camera_width)(camera_dev* dev, int64_t width);         // 13
  bool (*set_camera_height)(camera_dev* dev, int64_t height);       // 14
  bool (*set_frame_rate)(camera_dev* dev, double fps);              // 15
  bool (*set_frame_rate_enable)(camera_dev* dev, bool enable);      // 16
  double (*get_camera_frame_rate)(camera_dev* dev);                 // 17: -1.0 when unreadable
  bool (*set_camera_black_level)(camera_dev* dev, double level);    // 18
  bool (*set_camera_auto_gain)(camera_dev* dev, const char* mode);  // 19
  bool (*set_camera_gain)(camera_dev* dev, double gain);            // 20
  bool (*set_camera_gamma)(camera_dev* dev, double gamma);          // 21
  bool (*set_camera_binningh)(camera_dev* dev, int32_t binning);    // 22
  bool (*set_camera_binningv)(camera_dev* dev, int32_t binning);    // 23
  bool (*set_camera_mode)(camera_dev* dev, bool continuous, const char* trigger_source,
                          const char* trigger_selector);                                      // 24
  bool (*set_camera_auto_exposure)(camera_dev* dev, const char* mode);                        // 25
  bool (*set_camera_exposure)(camera_dev* dev, double exposure);                              // 26
  bool (*soft_trigger)(camera_dev* dev);                                                      // 27
  bool (*set_boolean_feature_value)(camera_dev* dev, const char* feature, bool value);        // 28
  bool (*get_boolean_feature_value)(camera_dev* dev, const char* feature, bool* value);       // 29
  bool (*set_integer_feature_value)(camera_dev* dev, const char* feature, int64_t value);     // 30
  bool (*get_integer_feature_value)(camera_dev* dev, const char* feature, int64_t* value);    // 31
  bool (*set_float_feature_value)(camera_dev* dev, const char* feature, double value);        // 32
  bool (*get_float_feature_value)(camera_dev* dev, const char* feature, double* value);       // 33
  bool (*set_string_feature_value)(camera_dev* dev, const char* feature, const char* value);  // 34
  bool (*get_string_feature_value)(camera_dev* dev, const char* feature,
                                   const char** value);                                     // 35
  bool (*set_enum_feature_value)(camera_dev* dev, const char* feature, const char* entry);  // 36
  // 37: writes the current entry's name into a 256-byte buffer.
  bool (*get_enum_feature_value)(camera_dev* dev, const char* feature, char* buffer);

  void* handle;          // SDK handle of the open camera (MVS), nullptr while closed
  void* priv;            // the backend's private state (Spinnaker)
  int32_t* print_level;  // the backend's console print level, set from "haldebug"
};

extern "C" {

// Provided by the one backend a plugin links: its table, filled, with
// print_level pointing at the backend's print level.
KSL_API camera_dev* get_dev(unsigned char type);

// Direct forwards to the table's slot of the same kind, with the record's
// backend. False when the record has no backend or the slot is empty.
KSL_API bool ksl_device_set_boolean_feature_value(KsCamerasrc* camera, const char* feature,
                                                  bool value);
KSL_API bool ksl_device_get_boolean_feature_value(KsCamerasrc* camera, const char* feature,
                                                  bool* value);
KSL_API bool ksl_device_set_integer_feature_value(KsCamerasrc* camera, const char* feature,
                                                  int64_t value);
KSL_API bool ksl_device_get_integer_feature_value(KsCamerasrc* camera, const char* feature,
                                                  int64_t* value);
KSL_API bool ksl_device_set_float_feature_value(KsCamerasrc* camera, const char* feature,
                                                double value);
KSL_API bool ksl_device_get_float_feature_value(KsCamerasrc* camera, const char* feature,
                                                double* value);
KSL_API bool ksl_device_set_string_feature_value(KsCamerasrc* camera, const char* feature,
                                                 const char* value);
KSL_API bool ksl_device_get_string_feature_value(KsCamerasrc* camera, const char* feature,
                                                 const char** value);

}  // extern "C"
