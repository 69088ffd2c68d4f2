# The same libraries for the Windows build: libcurl (static, with Schannel),
# the protobuf lite runtime and GoogleTest, cross-built by scripts/windows
# into the prefixes listed in VELMORANE_WINDOWS_DEPS; zlib from Debian's
# mingw package. SHA-256 and random numbers come from Windows' own crypto API.
set(VELMORANE_WINDOWS_DEPS "" CACHE STRING "prefixes of the libraries built for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${VELMORANE_WINDOWS_DEPS})
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
# The protobuf lite runtime, as built for Windows, and this machine's protoc
# of the same version.
find_library(PROTOBUF_LITE_ARCHIVE libprotobuf-lite.a REQUIRED)
find_path(Protobuf_INCLUDE_DIR google/protobuf/message_lite.h REQUIRED)
find_program(Protobuf_PROTOC_EXECUTABLE protoc REQUIRED)
include_directories(SYSTEM ${Protobuf_INCLUDE_DIR})
find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)
# nlohmann-json is headers only: this machine's, alone in a directory of
# their own, as /usr/include must not shadow the Windows C library's headers.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host-include)
file(CREATE_LINK /usr/include/nlohmann ${PROJECT_BINARY_DIR}/host-include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${PROJECT_BINARY_DIR}/host-include)
# Hashing and secure random bytes (src/core/crypto_windows.cc).
set(VELMORANE_CRYPTO bcrypt)
# The shell (arguments, known folders), COM memory, and Winsock for the platform layer.
set(VELMORANE_PLATFORM_LIBS shell32 ole32 ws2_32)
# The loopback servers need Winsock.
set(VELMORANE_HTTPLIB_DIR "${PROJECT_SOURCE_DIR}/.deps/cpp-httplib" CACHE PATH "directory of the whole httplib.h")
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB BEFORE INTERFACE "${VELMORANE_HTTPLIB_DIR}")
target_link_libraries(PkgConfig::HTTPLIB INTERFACE Threads::Threads ws2_32)
# The runtime linked in; files and standard streams in binary mode, so bytes
# pass unchanged (no CR added before LF, no stop at Ctrl-Z).
add_link_options(-static $<$<LINK_LANGUAGE:CXX>:${CMAKE_SYSROOT}/usr/${VELMORANE_MINGW}/lib/binmode.o>)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _FILE_OFFSET_BITS=64)
# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)  # written by scripts/windows

# Unit tests that need POSIX: a PTY, fork, signals, pipes, sockets by hand,
# the end-to-end harness, or libcurl loaded at run time.
set(VELMORANE_POSIX_ONLY_TESTS
  account/me_test.cc api/call_test.cc api/client_test.cc auth/auth_cmd_test.cc auth/callback_test.cc
  auth/free_test.cc computers/lifecycle_test.cc core/writer_test.cc
  envd/files_test.cc envd/localcloud_test.cc envd/process_client_test.cc envd/runner_test.cc
  instant/prompt_test.cc net/curl_lazy_test.cc net/http_test.cc net/stream_test.cc oauth/fresh_test.cc
  shell/forward_test.cc shell/input_pump_test.cc
  shell/sign_in_test.cc state/state_test.cc
  ui/banner_test.cc ui/card_test.cc ui/colour_test.cc ui/intro_test.cc ui/keys_test.cc ui/letters_test.cc
  ui/menu_test.cc ui/onboard_test.cc ui/progress_test.cc ui/prompt_test.cc ui/spinner_test.cc
  update/notice_test.cc update/release_test.cc update/replace_test.cc update/update_cmd_test.cc
  vault/access_test.cc
  # Trees made with mkdtemp, FIFOs and child processes.
  tree/pack_test.cc tree/unpack_test.cc computers/cp_tree_test.cc
  # A raw POSIX listening socket beside the loopback server (net/test_server.h).
  auth/browser_login_test.cc computers/create_test.cc computers/selection_test.cc
  oauth/device_test.cc oauth/settings_test.cc oauth/token_test.cc)
# The tests' own setenv and unsetenv, which the C runtime lacks.
set(VELMORANE_WINDOWS_TEST_COMPAT ${CMAKE_CURRENT_LIST_DIR}/windows_test_compat.h)
# Descriptors are opened not to be inherited, as O_CLOEXEC asks elsewhere.
add_compile_definitions(O_CLOEXEC=_O_NOINHERIT)
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# libarchive for directory copies: tar only, linked in.
find_library(LIBARCHIVE_ARCHIVE libarchive.a REQUIRED)
find_path(LIBARCHIVE_INCLUDE_DIR archive.h REQUIRED)
add_library(velmorane_libarchive STATIC IMPORTED)
set_target_properties(velmorane_libarchive PROPERTIES IMPORTED_LOCATION ${LIBARCHIVE_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBARCHIVE_INCLUDE_DIR} INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set(VELMORANE_LIBARCHIVE velmorane_libarchive)
