# The harness of the end-to-end tests: the local service, programs run as a
# user runs them, terminals. Also built for a cross-compiled Linux target,
# whose unit tests that talk to the local service run under its emulator.
add_library(e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cc ${CMAKE_CURRENT_LIST_DIR}/fixtures.cc)
target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(e2e_harness PUBLIC nlohmann_json::nlohmann_json PkgConfig::HTTPLIB GTest::gtest Threads::Threads util)
target_compile_definitions(e2e_harness PUBLIC VELMORANE_BIN="$<TARGET_FILE:velmorane>"
                                              VELMORANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              VELMORANE_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                              VELMORANE_PLATFORM="${VELMORANE_PLATFORM}")

