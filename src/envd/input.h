#pragma once
// A command's standard input, streamed from this machine: one StreamInput
// call carries the bytes as they are read, and CloseStdin marks their end
// only once every byte has been accepted. The input is read only as fast as
// the request goes out, so memory stays flat whatever its size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "core/writer.h"
#include "envd/process_client.h"

namespace platform {
class StoppableReader;
}

namespace envd {

// Where the input comes from. read() runs on a task of its own.
class Input {
 public:
  virtual ~Input() = default;
  // Up to cap bytes into buf; 0 at the end of the input.
  virtual core::Result<size_t> read(char* buf, size_t cap) = 0;
  // From another task: a read waiting now, and every later one, fails at
  // once. The command has ended, or its output stream broke.
  virtual void interrupt() = 0;
};

// The bytes of a string, for tests and small inputs.
class StringInput : public Input {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  core::Result<size_t> read(char* buf, size_t cap) override;
  void interrupt() override {}

 private:
  std::string data_;
  size_t at_ = 0;
};

// This program's standard input.
class StdinInput : public Input {
 public:
  StdinInput();
  ~StdinInput() override;
  core::Result<size_t> read(char* buf, size_t cap) override;
  void interrupt() override;

 private:
  std::unique_ptr<platform::StoppableReader> reader_;
};

// The request body of StreamInput for process pid: the start message, then
// one data message per read of in, enveloped; its end when in ends.
class InputBody {
 public:
  static constexpr size_t chunkSize = 256 * 1024;
  InputBody(uint32_t pid, Input& in);
  core::Result<size_t> next(char* buf, size_t cap);
  // The bytes of input read so far.
  uint64_t sent() const { return sent_; }

 private:
  Input& in_;
  std::string pending_;  // one enveloped message, handed out piecewise
  size_t at_ = 0;
  std::string chunk_;
  bool ended_ = false;
  uint64_t sent_ = 0;
};

// Sends all of in to process pid, then closes its input. An error means the
// process did not get the whole input, and was not told that it ended.
core::Error sendInput(const ProcessClient& client, uint32_t pid, Input& in, const Context& ctx = nullptr);

// As runIn, with in streamed to the command's standard input. A failure to
// deliver the input before the command ends stops the command and is the
// result (exit code 1): it never sees a cut input as a whole one. pid, when
// given, gets the process id inside the computer.
core::Outcome runWithInput(const api::Computer& computer, const std::string& user, const std::string& command,
                           Input& in, core::Writer* out, core::Writer* err, uint32_t* pid = nullptr);
// The same for a process of any start request (req's stdin is set here),
// through vm.
core::Outcome startWithInput(const VMClient& vm, process::StartRequest req, Input& in, core::Writer* out,
                             core::Writer* err, uint32_t* pid = nullptr);

}  // namespace envd
