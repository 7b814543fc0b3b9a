// Linked into every executable of a sanitized build, so that a report ends the program with an
// exit code of its own however it was started: the end-to-end tests start it with an environment
// that holds none of the tester's variables. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS, when
// set, still override these.

#define TARNWICK_SANITIZER_HOOK extern "C" __attribute__((used, visibility("default"))) const char*

// Leak checking stays on (the default with ASan on Linux): the program frees what it allocates,
// and what lives until exit is held by statics, which LeakSanitizer does not count.
TARNWICK_SANITIZER_HOOK __asan_default_options() {
  return "halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

// GCC's runtime prints no SUMMARY line for these unless asked to.
TARNWICK_SANITIZER_HOOK __ubsan_default_options() {
  return "halt_on_error=1:exitcode=86:print_stacktrace=1:print_summary=1";
}
