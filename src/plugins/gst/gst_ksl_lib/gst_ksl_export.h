#pragma once

// Marks what a camera plugin exports: the device layer, the backend's get_dev
// and the record camobj. Everything else stays inside the plugin, and the
// plugin binds its own calls to its own copies (-Bsymbolic), so that
// libflircamsrc and libhikcamsrc never drive each other's backend.
#define KSL_API __attribute__((visibility("default")))

// The record camobj is data: a program linked against a plugin would get its
// own copy of it (a copy relocation) while -Bsymbolic keeps the plugin on the
// original, so the two would silently diverge. Protected visibility turns
// such a link into an error; programs reach the record through
// ks_camera_record() (or dlsym).
#define KSL_API_DATA __attribute__((visibility("protected")))
