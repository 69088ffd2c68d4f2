# Writes OUT, a header naming the commit the program is built from, and
# rewrites it only when that changes, so a build after a new commit relinks
# the program and one without recompiles nothing. A build outside a git
# checkout (a source tarball) names the commit in -DVELMORANE_COMMIT= or says "unknown".
if(NOT COMMIT)
  execute_process(COMMAND git rev-parse --short=12 HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT COMMIT)
    set(COMMIT "unknown")
  else()
    execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      string(APPEND COMMIT "-dirty")
    endif()
  endif()
endif()
set(text "#pragma once\n// Generated at build time by cmake/commit.cmake.\nnamespace core::build {\ninline constexpr const char* commit = \"${COMMIT}\";\n}  // namespace core::build\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
