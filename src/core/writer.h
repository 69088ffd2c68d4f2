#pragma once
// The one output abstraction: standard streams, memory buffers, and the
// shell's output filters are all Writers, so each filter can be stacked on
// any other and tested against a buffer.
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails. Empty writes are legal.
  virtual Error write(std::string_view data) = 0;
  // Passes on what a writer holds back, if it holds anything back (see
  // GatherWriter); called before a caller waits for more to write.
  virtual Error flush() { return {}; }
};

// Writes to a file descriptor, retrying short writes and EINTR.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class StringWriter : public Writer {
 public:
  Error write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

class DiscardWriter : public Writer {
 public:
  Error write(std::string_view) override { return {}; }
};

Writer& stdoutWriter();
Writer& stderrWriter();

// Writes everything to fd; false on failure. For callers that ignore errors.
bool writeAll(int fd, std::string_view data);

// A platform whose console needs some of the terminal's sequences done as
// calls of its own takes the writes to standard output and error first;
// the hook says whether it wrote them (false: written as they are).
using TerminalWrite = bool (*)(int fd, std::string_view data);
void setTerminalWrite(TerminalWrite hook);

}  // namespace core
