#!/usr/bin/env bash
# Installs Debian's cross toolchain, user-mode emulation and the arm64 libraries
# the project links, then builds the pkg-config overlay for the one -dev
# package Debian 12 cannot co-install for a second architecture.
#   scripts/install-deps-arm64.sh <overlay-dir>
set -euo pipefail
overlay=${1:?usage: install-deps-arm64.sh <overlay-dir>}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  crossbuild-essential-arm64 qemu-user-static
  libglib2.0-dev:arm64
  libgstreamer1.0-dev:arm64 libgstreamer-plugins-base1.0-0:arm64
  gstreamer1.0-plugins-base:arm64 gstreamer1.0-plugins-good:arm64
  libopencv-core-dev:arm64 libopencv-imgproc-dev:arm64 libopencv-dnn-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
  libmosquitto-dev:arm64
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libgstreamer-plugins-base1.0-dev:arm64 would remove the amd64 one, although
# their files do not clash. Unpack it into the overlay at the installed
# runtime's version and point its pkg-config files at the overlay.
version=$(dpkg-query -W -f='${Version}' libgstreamer-plugins-base1.0-0:arm64)
stamp="$overlay/.version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  exit 0
fi
rm -rf "$overlay"
mkdir -p "$overlay/download" "$overlay/lib/pkgconfig"
overlay=$(cd "$overlay" && pwd)
(cd "$overlay/download" && apt-get download -q "libgstreamer-plugins-base1.0-dev:arm64=$version" 2>/dev/null)
dpkg-deb -x "$overlay"/download/*.deb "$overlay/root"
multiarch="$overlay/root/usr/lib/aarch64-linux-gnu"
for link in "$multiarch"/*.so; do
  # The package's links name the runtime libraries already installed.
  ln -sf "/usr/lib/aarch64-linux-gnu/$(readlink "$link")" "$overlay/lib/$(basename "$link")"
done
for pc in "$multiarch"/pkgconfig/*.pc; do
  # Requires.private only matters for static linking and names modules that
  # have no arm64 .pc here.
  sed -e "s|^libdir=.*|libdir=$overlay/lib|" -e '/^Requires.private:/d' "$pc" \
    > "$overlay/lib/pkgconfig/$(basename "$pc")"
done
# Architecture-specific headers (GL configuration) live under the libdir.
if [ -d "$multiarch/gstreamer-1.0/include" ]; then
  mkdir -p "$overlay/lib/gstreamer-1.0"
  cp -r "$multiarch/gstreamer-1.0/include" "$overlay/lib/gstreamer-1.0/"
fi
echo "$version" > "$stamp"
