#!/usr/bin/env bash
# Compiles both camera backends, syntax and types only, against headers that
# declare just the vendor SDK names the backends may use (tests/sdk_names/),
# with the stand-ins off the include path: a backend that uses a name found
# only in our stand-in SDKs would not build against the real ones, and fails
# here. The MVS backend is checked against both sizes of the device record
# (572 bytes up to 4.4, 636 in the 2025 4.x headers). Takes a second; needs
# no build folder.
#   tests/sdk_names/check.sh     (CXX picks the compiler, c++ by default)
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=${CXX:-c++}
read -r -a pkg_flags <<<"$(pkg-config --cflags gstreamer-1.0 glib-2.0)"
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Wshadow -Wno-unused-parameter -Werror
       -DGLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_56 -DGLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_56
       -Isrc/plugins/gst/gst_ksl_lib "${pkg_flags[@]}")

status=0
check() {
  local names=$1 backend=$2
  if "$cxx" "${flags[@]}" -I"tests/sdk_names/$names" "src/plugins/gst/gst_ksl_lib/$backend"; then
    echo "$backend: only real $names names"
  else
    echo "$backend: uses names the real $names SDK does not have" >&2
    status=1
  fi
}
check spinnaker gst_ksl_flir.cpp
check mvs gst_ksl_hikmvs.cpp
check mvs-2025 gst_ksl_hikmvs.cpp
exit $status
