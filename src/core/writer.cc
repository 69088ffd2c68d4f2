/*
 * Sends bytes to file descriptors, first offering writes on descriptors 1 and 2 to an optional
 * process-wide hook. When the hook is unset or declines, writeAll and FdWriter::write run the same
 * loop over ::write until nothing is left. They differ only in reporting: a bool or an Error with
 * the system's message.
 */
#include "core/writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/fd_wait.h"

namespace core {

namespace {

std::atomic<TerminalWrite> terminalWrite{nullptr};

bool tookByTerminal(int fd, std::string_view data) {
  TerminalWrite hook = terminalWrite.load();
  return hook && (fd == 1 || fd == 2) && hook(fd, data);
}

}  // namespace

void setTerminalWrite(TerminalWrite hook) { terminalWrite = hook; }

bool writeAll(int fd, std::string_view data) {
  if (tookByTerminal(fd, data)) return true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A failed write consumed nothing, so data is unchanged and the retry sends the same bytes.
      if (errno == EINTR || waitWritable(fd)) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Error FdWriter::write(std::string_view data) {
  if (tookByTerminal(fd_, data)) return {};
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || waitWritable(fd_)) continue;
      return Error(std::string("write: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Writer& stdoutWriter() {
  // Built on the first call and shared by all later ones.
  static FdWriter w(1);
  return w;
}
Writer& stderrWriter() {
  static FdWriter w(2);
  return w;
}

}  // namespace core
