/*
 * Runs a child program to its end and returns its exit code. The arguments are joined into one
 * quoted UTF-16 command line, the child is started with it, and the caller blocks until it exits.
 * The two public functions differ only in whether the child's standard output is sent to standard
 * error.
 */
#include "platform/spawn.h"

#include "core/format.h"
#include "platform/win_util.h"

namespace platform {

using core::Error;

namespace {

core::Result<int> runWith(const std::vector<std::string>& argv, bool outToErr) {
  if (argv.empty()) return Error("no program to run");
  std::wstring line;
  // An empty argument is quoted to a pair of quotes, so line is empty only before the first one
  // and no separator is lost.
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + win::quoteArg(win::wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (outToErr) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it needs a mutable buffer.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return Error::wrapping(argv[0] + ": not found", {errNoProgram()});
    return Error(core::format("%s: %s", argv[0], win::errorText(e)));
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace

const Error& errNoProgram() {
  static const Error e("program not found");
  return e;
}

core::Result<int> runProgram(const std::vector<std::string>& argv) { return runWith(argv, true); }
core::Result<int> handOver(const std::vector<std::string>& argv) { return runWith(argv, false); }

}  // namespace platform
