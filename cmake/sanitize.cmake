# A build of everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# which the test script runs the whole suite in a second time. Any report
# stops the program that made it and is also written under
# sanitizer-reports/ in the build directory, so that a report from the
# built binary run by an end-to-end test is seen even when the test only
# looks at its exit status.
option(VELMORANE_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELMORANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The run-time options are built into every program, as the end-to-end
  # tests start the binary with an environment of their own.
  add_library(sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cc)
  target_compile_definitions(sanitizer_options PRIVATE
                             VELMORANE_SANITIZER_LOG="${PROJECT_BINARY_DIR}/sanitizer-reports/report")
  link_libraries(sanitizer_options)
endif()
