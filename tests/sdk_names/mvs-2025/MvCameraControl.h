// The MVS names of tests/sdk_names/mvs with the 636-byte device record of the
// 2025 4.x headers.
#define KS_SDK_NAMES_MVS_DEVICE_RECORD_636
#include "../mvs/MvCameraControl.h"
