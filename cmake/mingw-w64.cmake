# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (the posix-threads
# variant, which has std::thread). Used for the program and for the libraries
# scripts/windows builds for it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORANE_MINGW}-windres)
# Libraries and headers come from the target's tree (and the prefixes given
# in CMAKE_PREFIX_PATH); programs such as protoc always from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes and winpthread linked in: the .exe runs on its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(VELMORANE_CCACHE ccache)
if(VELMORANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELMORANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORANE_CCACHE})
endif()
