/*
 * Gets the machine's identifier by running the reg tool, collecting its standard output through a
 * pipe and handing that text to machineGuidIn. A failure to start or a non-zero exit status comes
 * back as an error before any text is parsed.
 */
#include "platform/machine_guid.h"
#include "platform/machine_id.h"
#include "platform/win_util.h"

namespace platform {

namespace {

// Runs a command line with no console window and returns what it wrote on
// standard output.
core::Result<std::string> outputOf(const char* program, std::wstring line) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    return core::Error(std::string(program) + ": " + win::errorText(GetLastError()));
  // The pipe was made with both ends inheritable; the child should get the write end only.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = writeEnd;
  si.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Saved at once, since the CloseHandle below may change the last error.
  DWORD startError = GetLastError();
  CloseHandle(writeEnd);  // the child holds the only write end now
  if (!started) {
    CloseHandle(readEnd);
    return core::Error(std::string(program) + ": " + win::errorText(startError));
  }
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  // The output is read to its end before the wait: a child blocked on a full pipe would never exit
  // if the wait came first.
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (code != 0) return core::Error(std::string(program) + ": exit status " + std::to_string(code));
  return out;
}

}  // namespace

core::Result<std::string> machineID() {
  auto out = outputOf("reg", L"reg query HKLM\\SOFTWARE\\Microsoft\\Cryptography /v MachineGuid");
  if (!out.ok()) return out.error();
  return machineGuidIn(*out);
}

}  // namespace platform
