/*
 * Cuts a file descriptor's bytes into lines. next serves from buf_ first and reads only when no
 * complete line is there; bytes after the line end wait in buf_ for the following call.
 */
#include "instant/lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace instant {

namespace {
core::Error tooLong() { return core::Error("input line too long (more than 64 KiB)"); }
}  // namespace

core::Result<std::optional<std::string>> LineReader::next() {
  size_t scanned = 0;
  for (;;) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      // Checked before "\r" is dropped, so that byte counts: 65536 bytes pass, 65537 fail.
      if (nl > maxLine) return tooLong();
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (buf_.size() > maxLine) return tooLong();
    // These bytes hold no line end, so the next search starts after them.
    scanned = buf_.size();
    if (eof_) {
      if (buf_.empty()) return std::optional<std::string>();
      std::string line = std::move(buf_);
      buf_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error(std::string("reading standard input: ") + std::strerror(errno));
    }
    // The loop goes round once more to hand out an unended last line.
    if (n == 0)
      eof_ = true;
    else
      buf_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace instant
