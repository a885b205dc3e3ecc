# Cross build for 64-bit Arm Linux with Debian's multiarch cross toolchain;
# programs run under qemu user-mode emulation.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#   -DKS_ARM64_OVERLAY=<folder made by scripts/install-deps-arm64.sh>
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Without binfmt (containers have none) every program goes through qemu.
# The multiarch libc provides the arm64 loader, so no -L prefix is given.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# CMake's compiler checks re-read this file without the caller's variables.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KS_ARM64_OVERLAY)

# Only arm64 pkg-config files, the overlay's first.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KS_ARM64_OVERLAY}/lib/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
