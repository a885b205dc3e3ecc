/* Control interface of the simulated cameras behind the two stand-in camera
 * SDKs (libSpinnaker_C and libMvCameraControl), for tests and demos.
 *
 * Each SDK has a bench of its own: its cameras, forced failures, call log (off
 * until camsim_set_call_log turns it on) and clock. Without any configuration a bench holds one
 * USB3 camera, so that a pipeline runs on any machine. Every function is thread-safe.
 *
 * Node names are the GenICam feature names the SDKs use ("Width",
 * "PixelFormat", ...). Cameras are addressed by their index on the bench. */
#ifndef CAMSIM_H
#define CAMSIM_H

#include <stddef.h>
#include <stdint.h>

#define CAMSIM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum camsim_sdk { CAMSIM_SPINNAKER = 0, CAMSIM_MVS = 1 } camsim_sdk;

typedef enum camsim_transport { CAMSIM_USB3 = 1, CAMSIM_GIGE = 2 } camsim_transport;

/* Which node map of a camera: the device's GenICam map, or the transport
 * layer's device map (Spinnaker's "TL device node map", device information). */
typedef enum camsim_map { CAMSIM_MAP_DEVICE = 0, CAMSIM_MAP_TL_DEVICE = 1 } camsim_map;

typedef enum camsim_node_type {
  CAMSIM_NODE_NONE = 0, /* no such node */
  CAMSIM_NODE_INTEGER,
  CAMSIM_NODE_FLOAT,
  CAMSIM_NODE_BOOLEAN,
  CAMSIM_NODE_ENUMERATION,
  CAMSIM_NODE_COMMAND,
  CAMSIM_NODE_STRING,
  CAMSIM_NODE_CATEGORY
} camsim_node_type;

/* Access flags. PRESENT: the map holds the node (an absent node is not found
 * by name). The others are what the SDK reports; the effective flags also
 * follow the camera's state (a node locked while streaming, Gain while
 * GainAuto is not "Off", ...). */
#define CAMSIM_PRESENT 0x1u
#define CAMSIM_AVAILABLE 0x2u
#define CAMSIM_READABLE 0x4u
#define CAMSIM_WRITABLE 0x8u

typedef struct camsim_device_info {
  camsim_transport transport;
  char vendor[64]; /* also the GigE manufacturer name */
  char model[64];
  char serial[64];
  char version[64];       /* device (firmware) version */
  char user_name[64];     /* user-defined name, may be empty */
  uint16_t usb_vendor_id; /* USB3 only */
  uint16_t usb_product_id;
  uint32_t ip; /* GigE only, host order: 192.168.1.64 is 0xC0A80140 */
  uint32_t subnet;
  uint32_t gateway;
  uint64_t mac; /* GigE only, 48 bits */
} camsim_device_info;

/* One SDK call as the log keeps it. */
typedef struct camsim_call {
  char call[48];   /* the SDK function, e.g. "spinNodeMapGetNode" */
  char key[96];    /* node or feature name, camera index; "" when none */
  char value[96];  /* the value written or asked for; "" when none */
  char detail[96]; /* e.g. the entry name of an enumeration value, "frame 3" */
  int result;      /* the status the call returned */
} camsim_call;

/* --- Bench --------------------------------------------------------------- */

/* Back to the default: one camera with factory settings, no forced failures,
 * empty log (recording stays on or off as set), real time. Every handle the SDK gave out becomes
 * invalid (calls with it fail, they do not crash). */
CAMSIM_API void camsim_reset(camsim_sdk sdk);

/* Number of cameras plugged in. */
CAMSIM_API int camsim_camera_count(camsim_sdk sdk);

/* Unplugs every camera. */
CAMSIM_API void camsim_remove_all_cameras(camsim_sdk sdk);

/* Plugs in a camera with factory settings and returns its index, or -1.
 * `info` may be NULL: the SDK's default model with a serial number of its own.
 * With `info`, empty strings are filled from the default. */
CAMSIM_API int camsim_add_camera(camsim_sdk sdk, camsim_transport transport,
                                 const camsim_device_info* info);

/* Unplugs one camera; the later ones move down by one. Open handles to it stay
 * valid but their calls fail as for a lost device. */
CAMSIM_API int camsim_remove_camera(camsim_sdk sdk, int camera);

/* Reads a scenario file (see docs/camera-simulator.md) for this SDK: its
 * cameras replace the bench's when it names any, its events are due that many
 * seconds of the bench's clock from now. 0 when the file cannot be read or a
 * line is wrong, with "<file>:<line>: <reason>" in `error` (`len` bytes, may
 * be NULL); lines before the wrong one have taken effect. A bench reads the
 * file KS_CAMSIM_SCENARIO names when it is built, at the SDK's first call;
 * camsim_reset forgets the scenario. */
CAMSIM_API int camsim_load_scenario(camsim_sdk sdk, const char* path, char* error, size_t len);

/* Copies a camera's information; 0 when there is no such camera. */
CAMSIM_API int camsim_camera_info(camsim_sdk sdk, int camera, camsim_device_info* out);

/* --- Nodes --------------------------------------------------------------- */
/* Setters bypass access flags but respect the node's type; values of derived
 * nodes (WidthMax, HeightMax, PayloadSize, the resulting frame rate, the upper
 * bounds of Width, Height, OffsetX/Y and AcquisitionFrameRate) follow the
 * camera's settings. Functions returning int give 1 on success, 0 when the
 * camera or node does not exist or has another type. */

CAMSIM_API camsim_node_type camsim_node_type_of(camsim_sdk sdk, int camera, camsim_map map,
                                                const char* name);
/* Effective flags now; 0 for an unknown node. */
CAMSIM_API unsigned camsim_node_access(camsim_sdk sdk, int camera, camsim_map map,
                                       const char* name);
/* Sets the node's own flags (a combination of CAMSIM_PRESENT ... WRITABLE). */
CAMSIM_API int camsim_set_node_access(camsim_sdk sdk, int camera, camsim_map map, const char* name,
                                      unsigned flags);

/* Any out pointer may be NULL. The bounds are the effective ones. */
CAMSIM_API int camsim_get_int(camsim_sdk sdk, int camera, const char* name, int64_t* value,
                              int64_t* min, int64_t* max, int64_t* inc);
CAMSIM_API int camsim_set_int(camsim_sdk sdk, int camera, const char* name, int64_t value);
CAMSIM_API int camsim_set_int_range(camsim_sdk sdk, int camera, const char* name, int64_t min,
                                    int64_t max, int64_t inc);
CAMSIM_API int camsim_get_float(camsim_sdk sdk, int camera, const char* name, double* value,
                                double* min, double* max);
CAMSIM_API int camsim_set_float(camsim_sdk sdk, int camera, const char* name, double value);
CAMSIM_API int camsim_set_float_range(camsim_sdk sdk, int camera, const char* name, double min,
                                      double max);
CAMSIM_API int camsim_get_bool(camsim_sdk sdk, int camera, const char* name, int* value);
CAMSIM_API int camsim_set_bool(camsim_sdk sdk, int camera, const char* name, int value);
/* Current entry of an enumeration: its symbolic name (into `entry`, `len`
 * bytes, may be NULL) and value. */
CAMSIM_API int camsim_get_enum(camsim_sdk sdk, int camera, const char* name, char* entry,
                               size_t len, int64_t* value);
/* Selects an entry by symbolic name, available or not. */
CAMSIM_API int camsim_set_enum(camsim_sdk sdk, int camera, const char* name, const char* entry);
/* Number of entries of an enumeration (-1 when it is none). */
CAMSIM_API int camsim_enum_entry_count(camsim_sdk sdk, int camera, const char* name);
/* Entry `index`: symbolic name, value, availability. */
CAMSIM_API int camsim_enum_entry(camsim_sdk sdk, int camera, const char* name, int index,
                                 char* symbolic, size_t len, int64_t* value, int* available);
CAMSIM_API int camsim_set_enum_entry_available(camsim_sdk sdk, int camera, const char* name,
                                               const char* entry, int available);
CAMSIM_API int camsim_get_string(camsim_sdk sdk, int camera, camsim_map map, const char* name,
                                 char* value, size_t len);
CAMSIM_API int camsim_set_string(camsim_sdk sdk, int camera, camsim_map map, const char* name,
                                 const char* value);
/* How often a command node was executed (-1 when it is none). */
CAMSIM_API int64_t camsim_command_count(camsim_sdk sdk, int camera, const char* name);

/* --- Acquisition --------------------------------------------------------- */

/* Virtual time: waits inside the SDK (frame pacing, time-outs) advance the
 * bench's clock at once instead of sleeping, so tests run fast and
 * deterministic. Nothing happens during such a wait: a wait without limit
 * for a frame that nothing will bring (triggered, no trigger) returns a
 * time-out at once. Off (real time) by default and after reset. */
CAMSIM_API void camsim_set_virtual_time(camsim_sdk sdk, int on);
/* The bench's clock in microseconds. */
CAMSIM_API int64_t camsim_now_us(camsim_sdk sdk);
/* Moves the virtual clock on (as if the application were busy); ignored in
 * real time. */
CAMSIM_API void camsim_advance_time_us(camsim_sdk sdk, int64_t us);

/* The next `frames` frames (-1: every frame) arrive `delay_us` later than the
 * camera's timing would have them. */
CAMSIM_API int camsim_set_frame_delay(camsim_sdk sdk, int camera, int64_t delay_us, int frames);
/* The camera loses its next `frames` frames (> 0): their frame numbers and
 * time slots pass without a frame, as when the link drops them, and the next
 * frame delivered carries the number after them. */
CAMSIM_API int camsim_drop_frames(camsim_sdk sdk, int camera, int frames);
/* The next `frames` frames (-1: every frame) arrive incomplete. */
CAMSIM_API int camsim_set_incomplete_frames(camsim_sdk sdk, int camera, int frames);
/* An external (hardware line) trigger: starts one frame when the camera is
 * acquiring in triggered mode with a trigger source other than "Software". */
CAMSIM_API int camsim_fire_trigger(camsim_sdk sdk, int camera);
/* Frames delivered since the camera's acquisition started. */
CAMSIM_API int64_t camsim_frames_delivered(camsim_sdk sdk, int camera);
/* Non-zero while the camera is acquiring. */
CAMSIM_API int camsim_is_acquiring(camsim_sdk sdk, int camera);
/* SDK calls blocked right now waiting for a frame (real time only), so that a
 * test can trigger or stop exactly while a call waits. */
CAMSIM_API int camsim_waiting_calls(camsim_sdk sdk);

/* --- Forced failures ----------------------------------------------------- */

/* Makes the SDK function `call` fail with `code`: after `after` more calls
 * that behave normally, the next `times` calls (-1: all of them) return
 * `code` without doing anything. With `key` (a node or feature name, as the
 * log shows it) only calls with that key count; NULL matches every call. A
 * rule replaces an earlier one for the same call and key; `code` 0 removes it. */
CAMSIM_API void camsim_fail_call(camsim_sdk sdk, const char* call, const char* key, int code,
                                 int after, int times);
CAMSIM_API void camsim_clear_failures(camsim_sdk sdk);

/* --- Call log ------------------------------------------------------------ */

/* The log (entries and call counts) records only while it is on, so that a
 * long run that nobody inspects keeps flat memory. Off when the process
 * starts; a reset keeps the setting, so a test program turns it on once.
 * Turning it off keeps the entries recorded so far. */
CAMSIM_API void camsim_set_call_log(camsim_sdk sdk, int on);
/* Number of entries kept (the oldest go beyond 100000). */
CAMSIM_API size_t camsim_log_size(camsim_sdk sdk);
/* Copies entry `index` (0 = oldest kept); 0 when there is none. */
CAMSIM_API int camsim_log_entry(camsim_sdk sdk, size_t index, camsim_call* out);
CAMSIM_API void camsim_log_clear(camsim_sdk sdk);
/* Calls made to `call` (with `key`, or any key when NULL) since reset or the
 * last log clear; not limited by the log's size. */
CAMSIM_API size_t camsim_call_count(camsim_sdk sdk, const char* call, const char* key);

/* --- SDK objects --------------------------------------------------------- */

/* Spinnaker images handed out and not yet released. */
CAMSIM_API int camsim_images_outstanding(camsim_sdk sdk);
/* Every object the SDK handed out and that is still alive (system
 * references, camera lists, camera references, images, device handles). */
CAMSIM_API int camsim_live_handles(camsim_sdk sdk);

#ifdef __cplusplus
} /* extern "C" */

#include <string>
#include <vector>

namespace camsim {

/* The whole log, for assertions. */
inline std::vector<camsim_call> call_log(camsim_sdk sdk) {
  std::vector<camsim_call> calls(camsim_log_size(sdk));
  size_t n = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (camsim_log_entry(sdk, i, &calls[n])) ++n;
  }
  calls.resize(n);
  return calls;
}

/* "call(key, value) = result", with " [detail]" when there is one. */
inline std::string describe(const camsim_call& c) {
  std::string s = std::string(c.call) + "(" + c.key;
  if (c.value[0] != '\0') s += std::string(", ") + c.value;
  s += ") = " + std::to_string(c.result);
  if (c.detail[0] != '\0') s += std::string(" [") + c.detail + "]";
  return s;
}

}  // namespace camsim
#endif

#endif /* CAMSIM_H */
