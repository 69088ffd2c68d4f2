#pragma once
// An `xdg-open` for the program under test that opens nothing: it hands the
// links it is given to the test through a FIFO (the program starts it
// without waiting for it).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "harness.h"

namespace e2e {

struct BrowserStub {
  std::string dir = tempDir("browser");
  std::string fifo = dir + "/opened";
  int links = -1;

  BrowserStub() {
    std::string script = dir + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo << "'\n";
    chmod(script.c_str(), 0755);
    mkfifo(fifo.c_str(), 0600);
    links = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~BrowserStub() { close(links); }
  BrowserStub(const BrowserStub&) = delete;
  BrowserStub& operator=(const BrowserStub&) = delete;

  // env with the stub first on PATH.
  Env on(Env env) const {
    env["PATH"] = dir + ":" + env["PATH"];
    return env;
  }

  // The first link the browser was given, waiting for it up to 10 seconds.
  std::string firstOpened() {
    std::string got;
    while (got.find('\n') == std::string::npos) {
      pollfd p{links, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = read(links, buf, sizeof buf);
      if (n > 0)
        got.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EAGAIN)
        break;
    }
    return got;
  }
};

}  // namespace e2e
