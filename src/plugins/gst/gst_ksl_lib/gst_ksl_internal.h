// What the layer shares with the code built into the same plugin (its own
// files, the element and the backend). Nothing here is exported.
#pragma once

#include <gst/gst.h>

#include <type_traits>

#include "gst_ksl_common.h"

// Creates the "gstksllib" category of each layer file on first use.
void gst_ksl_common_log();
void gst_ksl_dev_log();
void gst_ksl_properties_log();
// The one category all three files log to.
GstDebugCategory* ksl_new_debug_category();

// The GenICam feature name of a property, nullptr for the properties that
// have none; the mapping both backends' get_feature_name share.
const char* ksl_feature_name(propid id);

// A backend may report how many cameras its enumeration found, so that the
// element can say exactly why selection failed. ks_camera_select_device
// forgets the count before it enumerates; -1 means that none was reported.
void ksl_report_camera_count(int count);
int ksl_reported_camera_count();

// A backend reports the camera it chose (from device_enumerate or
// connect_device), so that the element can tell an unplugged camera from a
// slow one. ks_camera_select_device forgets it before it enumerates.
void ksl_report_chosen_camera(const char* model, const char* serial);

// A backend's get_one_frame reports what the camera said about the frame it
// returns: its frame number and, when the camera's clock can be read as
// time, its timestamp. Forgotten before every frame request.
void ksl_report_frame(bool has_number, uint64_t number, bool has_timestamp, uint64_t timestamp_ns);

// Provided by the backend next to get_dev, for ks_camera_list_cameras: the
// cameras its SDK sees, with handles of its own only.
int ksl_list_cameras(camera_dev* dev, KsCameraInfo* cameras, int capacity);

// One entry name of an enumeration feature.
struct KsEntryName {
  char text[64];
};

// Provided by the backend next to get_dev: the entries of the enumeration
// `feature` that the open camera offers now (at most `capacity`, in the
// camera's order) and the current entry's name. Returns how many it offers,
// -1 when the feature is no enumeration or cannot be read.
int ksl_enum_entries(camera_dev* dev, const char* feature, KsEntryName* entries, int capacity,
                     KsEntryName* current);

// Provided by the backend next to get_dev: when its SDK can write a frame
// into memory the caller gives (one copy fewer than a frame handed over and
// then copied), the bytes that memory needs once acquisition runs, else 0;
// and the next frame written there (bounded by the backend's time-out), its
// byte count in `size`.
uint32_t ksl_frame_capacity(camera_dev* dev);
bool ksl_get_one_frame_into(camera_dev* dev, void* destination, uint32_t capacity, uint32_t* size);

// Logs that the backend has no operation `slot`.
void ksl_log_empty_slot(const char* slot);

// Calls a table slot, or answers `empty` when there is no table or the slot is
// empty. Use as ksl_call(dev, KSL_SLOT(name), empty, args...).
template <typename R, typename... P, typename... A>
R ksl_call(camera_dev* dev, R (*camera_dev::*slot)(P...), const char* slot_name,
           typename std::common_type<R>::type empty, A... args) {
  if (dev == nullptr || dev->*slot == nullptr) {
    ksl_log_empty_slot(slot_name);
    return empty;
  }
  return (dev->*slot)(args...);
}
#define KSL_SLOT(name) &camera_dev::name, #name
