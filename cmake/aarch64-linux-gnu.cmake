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

# libpq-dev cannot be installed for two architectures at once (it is not Multi-Arch: same), and
# taking it for arm64 removes the host's: the arm64 build links the arm64 runtime (libpq5:arm64,
# which is) through a link and a pkg-config file of its own, with the host's headers (the same for
# every architecture).
if(NOT EXISTS /usr/lib/aarch64-linux-gnu/pkgconfig/libpq.pc AND EXISTS /usr/lib/aarch64-linux-gnu/libpq.so.5)
  # Beside the builds, not in one: the file is read again by every check CMake compiles.
  get_filename_component(_tavi_pq "${CMAKE_CURRENT_LIST_DIR}/../build/arm64-libpq" ABSOLUTE)
  file(MAKE_DIRECTORY "${_tavi_pq}/pkgconfig")
  file(CREATE_LINK /usr/lib/aarch64-linux-gnu/libpq.so.5 "${_tavi_pq}/libpq.so" SYMBOLIC)
  file(WRITE "${_tavi_pq}/pkgconfig/libpq.pc"
       "libdir=${_tavi_pq}\nincludedir=/usr/include/postgresql\n\nName: libpq\nDescription: PostgreSQL libpq library\n"
       "Version: 15\nLibs: -L\${libdir} -lpq\nCflags: -I\${includedir}\n")
  set(ENV{PKG_CONFIG_LIBDIR} "${_tavi_pq}/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

# Test programs, test discovery and everything ctest starts run under qemu-user. The arm64 loader
# and libraries are installed at their multiarch places, so no -L sysroot is needed.
find_program(TAVI_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVI_QEMU_AARCH64})
