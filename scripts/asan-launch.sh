#!/usr/bin/env bash
# Runs the host's gst-launch-1.0 (or another GStreamer tool) on the plugins of
# the AddressSanitizer build in build-asan/ (bash scripts/test.sh --sanitize).
#   scripts/asan-launch.sh PIPELINE...                 gst-launch-1.0 PIPELINE...
#   KS_ASAN_TOOL=gst-inspect-1.0 scripts/asan-launch.sh kstrans_yolo
#   KS_ASAN_BUILD=<folder>                             another sanitizer build
# The host's tools are not instrumented, so the sanitizer runtime that the
# plugins link must come first in the process: it is preloaded. libstdc++
# goes with it because the runtime looks up the C++ exception functions when
# it starts; without them the first exception a plugin throws, even one it
# catches, aborts the process ("CHECK failed ... real___cxa_throw").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KS_ASAN_BUILD:-$root/build-asan}
tool=${KS_ASAN_TOOL:-gst-launch-1.0}
plugin=$build/plugins/libkstrans.so

if [ ! -f "$plugin" ]; then
  echo "$0: $plugin not found; build it with: bash scripts/test.sh --sanitize" >&2
  exit 2
fi
# The very files the plugins were linked against, as the loader finds them.
runtime() { ldd "$plugin" | sed -n "s/^[[:space:]]*$1\.so[^ ]* => \([^ ]*\) .*/\1/p" | head -n 1; }
libasan=$(runtime libasan)
libstdcxx=$(runtime libstdc++)
if [ -z "$libasan" ] || [ -z "$libstdcxx" ]; then
  echo "$0: $plugin links no libasan (not a gcc AddressSanitizer build?)" >&2
  exit 2
fi

export LD_PRELOAD="$libasan $libstdcxx${LD_PRELOAD:+ $LD_PRELOAD}"
export GST_PLUGIN_PATH=$build/plugins
# A registry of its own: neither the user's nor the tests' registry gets
# entries of instrumented plugins, and the host's plugins are scanned once.
export GST_REGISTRY=$build/gst-launch-registry.bin
# Full stacks on allocation, so that the suppressions below can match GLib's
# allocations made once at load time; without the runtime's __tls_get_addr
# hook, whose guess of a dynamic TLS block's size can crash the leak check at
# exit (tests/support/gst_test_env.cpp says why); the caller's options come
# last and win.
export ASAN_OPTIONS="fast_unwind_on_malloc=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Bring the registry up to date first, without leak checks: the scanner also
# loads every host plugin, and leaks of those are not ours to report.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" gst-inspect-1.0 kstrans >/dev/null
exec "$tool" "$@"
