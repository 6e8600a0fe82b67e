# Cross build for 64-bit ARM Linux (TV boxes) with Debian's aarch64 cross compiler and the
# multiarch :arm64 libraries under /usr/lib/aarch64-linux-gnu (scripts/setup --arch arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch keeps the target's libraries beside the host's under /usr, so the search stays on /usr
# and CMAKE_LIBRARY_ARCHITECTURE picks the aarch64 folders; arch-independent packages
# (nlohmann_json's CMake files, headers) are shared.
# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, test discovery and everything ctest starts run under qemu-user. The arm64 loader
# and libraries are installed at their multiarch places, so no -L sysroot is needed.
find_program(TAVI_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVI_QEMU_AARCH64})
