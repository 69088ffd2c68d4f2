#include <fcntl.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/process.h"

namespace platform {

namespace {

// A standard stream the program was started without (`<&-`) is /dev/null
// from here on: else the next descriptor the program opens takes its number,
// and its own pipe or socket is read as the input or written as the output.
void fillStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

// Terminals take UTF-8 and escape sequences as they are.
RunScope::RunScope(int&, char**&) {
  fillStandardStreams();
  catchInterrupts();
}
RunScope::~RunScope() = default;

}  // namespace platform
