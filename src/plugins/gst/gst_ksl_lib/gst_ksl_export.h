#pragma once

// Marks what a camera plugin exports: the device layer, the backend's get_dev
// and the record camobj. Everything else stays inside the plugin, and the
// plugin binds its own calls to its own copies (-Bsymbolic), so that
// libflircamsrc and libhikcamsrc never drive each other's backend.
#define KSL_API __attribute__((visibility("default")))
