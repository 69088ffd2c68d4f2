# Cross-compiles for Linux on arm64 with Debian's aarch64-linux-gnu compilers
# against the :arm64 -dev packages, which Debian installs beside the native
# ones (/usr/lib/aarch64-linux-gnu, /usr/include/aarch64-linux-gnu).
# Programs built here (unit tests, the manual's generator) run under qemu-user,
# with the loader and libraries of the arm64 packages (qemu's -L with the
# cross compiler's own tree spins at start here).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMORANE_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELMORANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORANE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORANE_TRIPLET})
# pkg-config must describe the arm64 libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMORANE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
find_program(VELMORANE_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORANE_QEMU})
