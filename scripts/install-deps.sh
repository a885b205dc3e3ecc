#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds, tests and demos with,
# only when some are missing. Uses sudo when not run as root.
#   scripts/install-deps.sh        what builds, tests and demos need
#   scripts/install-deps.sh --hub  also what the trained networks of the model
#                                  hub need: Debian's Python with venv for the
#                                  conversion environment, and the real photos
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libglib2.0-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-bad
  libopencv-core-dev libopencv-imgproc-dev libopencv-dnn-dev
  # Debian ships opencv4.pc only here; the installed kstrans.pc names it.
  libopencv-dev
  python3-onnx python3-numpy
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mosquitto mosquitto-clients libmosquitto-dev openssl
)
if [ "${1:-}" = --hub ]; then
  packages+=(python3 python3-venv python3-skimage)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
