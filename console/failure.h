// What a part of the console does when its terminal, its line or an output fails: it
// hands the error to a handler of the program's that ends the program.
#pragma once

#include <cstdlib>

// Ends the program for a failure with errno `error`.
using FailureHandler = void (*)(int error);
// The same for an output, told which descriptor failed.
using OutputFailureHandler = void (*)(int fd, int error);

// Calls the handler, which does not return: were it to, nothing would run on after
// the failure.
[[noreturn]] inline void failWith(FailureHandler handler, int error) {
  handler(error);
  std::abort();
}
[[noreturn]] inline void failWith(OutputFailureHandler handler, int fd, int error) {
  handler(fd, error);
  std::abort();
}
