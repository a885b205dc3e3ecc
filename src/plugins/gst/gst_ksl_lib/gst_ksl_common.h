// The camera state record and the device lifecycle of the camera device layer.
// The element keeps every setting here and reaches its backend only through
// these functions, which check and update the record and call the table.
#pragma once

#include <glib.h>

#include <cstdint>

#include "gst_ksl_dev.h"
#include "gst_ksl_export.h"

// One camera's settings and connection state.
//
// String fields hold NULL, one of the layer's default constants or a copy the
// record owns; write them only with ks_camera_set_string, which frees the copy
// it replaces. NULL means "not set":
// - pixel_format: take the camera's current format at start;
// - autogain / autoexposure: leave the camera's auto mode alone, and write no
//   gain / exposure value (those are written only under "Off");
// - trigger_source / trigger_selector: no software trigger is issued, and
//   triggered mode cannot be configured (the mode step fails);
// - serial: the camera is chosen by camera_id.
// A record must be zeroed before its first ks_camera_init (camobj is).
struct KsCamerasrc {
  camera_dev* dev;      // the backend's table, set by ks_camera_select_device
  bool connected;       // a camera is open
  bool acquiring;       // acquisition has been started
  int32_t frame_count;  // frames delivered so far; reset only by ks_camera_init
  camera_type type;     // which backend to use
  int32_t camera_id;    // index among the enumerated cameras; -1: none given
  int32_t haldebug;     // backend print level
  int64_t width;        // 0: the camera's current width
  int64_t height;       // 0: the camera's current height
  int64_t num_buffers;  // frames before end of stream; -1: unlimited
  int32_t binningh;
  int32_t binningv;
  const char* pixel_format;  // GenICam pixel format name
  const char* autogain;      // GainAuto mode
  const char* autoexposure;  // ExposureAuto mode
  const char* trigger_source;
  const char* trigger_selector;
  gboolean flipx;
  gboolean flipy;
  gboolean setfps;      // apply the custom frame rate
  gboolean continuous;  // free-running; false: triggered
  int64_t offsetx;      // 99999: left unchanged
  int64_t offsety;      // 99999: left unchanged
  double blacklevel;
  double fps;   // requested rate; after start the camera's resulting rate
  double gain;  // used only when autogain is "Off"
  double gamma;
  double exposure;  // used only when autoexposure is "Off"
  // Chooses the camera by its serial number, before camera_id; NULL or "":
  // by camera_id alone.
  const char* serial;
};

// The value of offsetx / offsety that leaves the camera's offset unchanged.
constexpr int64_t KS_CAMERA_OFFSET_UNSET = 99999;

// What a connected camera has in force, read back from it: a value it refused
// or adjusted stays in the record as it was asked for.
struct KsCameraInForce {
  int64_t width;          // 0: not read
  int64_t height;         // 0: not read
  char pixel_format[64];  // "": not read
  bool format_unknown;    // in a format that could not be confirmed
  double frame_rate;      // resulting frames per second; 0: unknown or triggered
};

// What a connected camera has in force for one property, read back after it
// refused a value: the value as text ("" when it cannot be read) and, for an
// enumeration, the entries the camera offers now, ", " between them.
struct KsCameraSetting {
  char in_force[64];
  char offered[512];
};

// What the camera told about the frame last delivered, beside its bytes.
struct KsCameraFrame {
  bool has_number;
  uint64_t number;  // the camera's frame counter; a gap means frames were lost
  bool has_timestamp;
  uint64_t timestamp_ns;  // when the camera exposed it, on the camera's clock
};

// A camera the backend's SDK sees, as enumeration tells it without opening it.
struct KsCameraInfo {
  char model[64];
  char serial[64];
};

extern "C" {

// The plugin's one camera record; every element instance points at it.
// Programs linked against a plugin use ks_camera_record() instead.
KSL_API_DATA extern KsCamerasrc camobj;

// The plugin's camobj, for programs linked against the plugin.
KSL_API KsCamerasrc* ks_camera_record(void);

// Resets every field but dev to its default (frees the strings the record
// owns) and stores the camera type (anything but 1 or 2 becomes 0).
KSL_API void ks_camera_init(KsCamerasrc* camera, camera_type type);

// Replaces a string field of the record with a copy of `value` (NULL unsets).
KSL_API void ks_camera_set_string(const char** field, const char* value);

// Picks the backend by type, hands it the print level, and enumerates and
// chooses the camera by serial (when set: the index of the camera with that
// serial number in the backend's list) or else by camera_id.
KSL_API bool ks_camera_select_device(KsCamerasrc* camera);
KSL_API bool ks_camera_connect_device(KsCamerasrc* camera);
// Applies one property to the camera; failures are logged.
KSL_API bool ks_camera_set_properties(KsCamerasrc* camera, propid id);
// True at once when already acquiring.
KSL_API bool ks_camera_start_acquisition(KsCamerasrc* camera);
// True at once when not acquiring.
KSL_API bool ks_camera_stop_acquisition(KsCamerasrc* camera);
// Stops acquisition first when it runs; true at once when not connected.
KSL_API bool ks_camera_disconnect_device(KsCamerasrc* camera);
KSL_API bool ks_camera_soft_trigger(KsCamerasrc* camera);
// The next frame and its byte count, or NULL; who owns it depends on the
// backend (see camera_dev::get_one_frame).
KSL_API const void* ks_camera_buffer_get_data(KsCamerasrc* camera, unsigned int* size);
// When the backend can write frames straight into the caller's memory, the
// bytes that memory needs (acquisition must run); 0 when it cannot, and
// ks_camera_buffer_get_data serves instead.
KSL_API uint32_t ks_camera_frame_capacity(const KsCamerasrc* camera);
// The next frame written into `destination` (`capacity` bytes), its byte count
// into `size`; false when no frame came.
KSL_API bool ks_camera_buffer_get_data_into(KsCamerasrc* camera, void* destination,
                                            uint32_t capacity, uint32_t* size);
// The camera's frame number and timestamp of the frame the last
// ks_camera_buffer_get_data returned; false when that gave no frame.
KSL_API bool ks_camera_frame_info(const KsCamerasrc* camera, KsCameraFrame* frame);
// Gives a lent frame back to the SDK.
KSL_API bool ks_camera_release_buffer(KsCamerasrc* camera);

// Reads the size, pixel format and frame rate in force on the connected camera.
KSL_API void ks_camera_read_in_force(KsCamerasrc* camera, KsCameraInForce* in_force);
// The camera the last successful selection chose, as its backend named it;
// false when it did not say.
KSL_API bool ks_camera_chosen(const KsCamerasrc* camera, KsCameraInfo* chosen);
// Whether the chosen camera is still in the backend's list (listing opens
// nothing and leaves the open camera alone): 1 present, 0 gone, -1 unknown.
KSL_API int ks_camera_is_present(const KsCamerasrc* camera);
// Reads what the connected camera has in force for property `id` (empty
// texts when it cannot tell).
KSL_API void ks_camera_read_setting(KsCamerasrc* camera, propid id, KsCameraSetting* setting);
// Why ks_camera_select_device failed, as far as the record and the backend's
// report tell; free it with g_free.
KSL_API char* ks_camera_selection_failure(const KsCamerasrc* camera);
// Fills `cameras` (at most `capacity`) with the cameras the record's backend
// sees, in the order of their "camera" ids, without opening any and without
// touching the state of the camera being streamed. Returns how many there
// are, -1 when the backend cannot enumerate.
KSL_API int ks_camera_list_cameras(const KsCamerasrc* camera, KsCameraInfo* cameras, int capacity);

}  // extern "C"
