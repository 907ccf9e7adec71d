// Linked into the program in a sanitizer build for the test command: under test,
// its standard error is a pseudo-terminal that nobody reads, so the program's own
// sanitizer reports go to files the test command shows. Options given in the
// environment still come first.
#define NIGHTCISTERNS_SANITIZER_OPTIONS "log_path=" NIGHTCISTERNS_SANITIZER_LOG

extern "C" const char* __asan_default_options() { return NIGHTCISTERNS_SANITIZER_OPTIONS; }
extern "C" const char* __ubsan_default_options() { return NIGHTCISTERNS_SANITIZER_OPTIONS ":print_stacktrace=1"; }
