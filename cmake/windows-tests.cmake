# What the Windows build adds once the areas are defined: the program built
# as a later release, which the end-to-end tests (tests/wine, run from the
# Linux build by scripts/windows) update to.
add_executable(velmorane_next ${PROJECT_SOURCE_DIR}/src/cli/main.cc ${PROJECT_SOURCE_DIR}/src/core/version.cc
  ${VELMORANE_MANIFEST_RC})
target_compile_definitions(velmorane_next PRIVATE VELMORANE_VERSION="0.2.0")
target_link_libraries(velmorane_next PRIVATE velmorane_cli)
target_link_options(velmorane_next PRIVATE -s)
set_target_properties(velmorane_next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# A console program of a few lines, run by the console tests beside
# velmorane.exe to tell Wine's console apart from the program.
add_executable(console_size ${PROJECT_SOURCE_DIR}/tests/wine/console_size.cc)
set_target_properties(console_size PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
