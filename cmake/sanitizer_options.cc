// Run-time options of the sanitized build (see sanitize.cmake): stop at the
// first fault, with an exit status of its own, and keep a copy of every
// report in the build directory. The environment's *SAN_OPTIONS still
// apply on top of these.
extern "C" {

const char* __asan_default_options() {
  return "halt_on_error=1:exitcode=86:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:"
         "strict_string_checks=1:check_initialization_order=1:log_path=" VELMORANE_SANITIZER_LOG;
}

const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=" VELMORANE_SANITIZER_LOG;
}

const char* __lsan_default_options() { return "exitcode=86:log_path=" VELMORANE_SANITIZER_LOG; }

}
