#include <windows.h>
#include <io.h>

#include <atomic>

#include "shell/input_pump.h"

namespace shell {

// Here quit_[0] is the stop request, set by stop() and read by the reader.
// Windows can't wait on a console or a pipe together with an event, so the
// reader looks at the request between short waits on its input.

namespace {

constexpr DWORD waitMillis = 50;

bool stopAsked(int& flag) { return std::atomic_ref<int>(flag).load() != 0; }

// True once the console holds a key to read; other input records (focus,
// mouse, size) are taken away, as reading would wait behind them.
bool consoleKeyWaiting(HANDLE h) {
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!PeekConsoleInputW(h, records, 64, &n) || n == 0) return false;
  for (DWORD i = 0; i < n; ++i)
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
  ReadConsoleInputW(h, records, n, &n);
  return false;
}

enum class Ready { input, quit };

Ready waitForInput(HANDLE h, DWORD type, int& stopFlag) {
  for (;;) {
    if (stopAsked(stopFlag)) return Ready::quit;
    if (type == FILE_TYPE_CHAR) {
      DWORD r = WaitForSingleObject(h, waitMillis);
      if (r == WAIT_FAILED) return Ready::input;  // the read reports it
      if (r == WAIT_OBJECT_0 && consoleKeyWaiting(h)) return Ready::input;
      continue;
    }
    if (type != FILE_TYPE_PIPE) return Ready::input;  // a file never keeps a reader waiting
    DWORD avail = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return Ready::input;
    Sleep(waitMillis / 5);
  }
}

// Keys as UTF-8: the console's byte reads garble what is not ASCII.
int readConsole(HANDLE h, std::string& buf) {
  wchar_t wide[4096];
  DWORD n = 0;
  if (!ReadConsoleW(h, wide, 4096, &n, nullptr)) return -1;
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), buf.data(), static_cast<int>(buf.size()),
                                nullptr, nullptr);
  return n == 0 ? 0 : (len > 0 ? len : -1);
}

}  // namespace

InputPump::InputPump(int in, Key key, Send send) : in_(in), key_(std::move(key)), send_(std::move(send)) {
  quit_[0] = 0;
  reader_ = std::thread([this] { read(); });
  sender_ = std::thread([this] { sendAll(); });
}

void InputPump::read() {
  std::string buf(readSize, '\0');
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(in_));
  DWORD mode = 0;
  DWORD type = GetConsoleMode(h, &mode) ? FILE_TYPE_CHAR : GetFileType(h);
  for (;;) {
    if (waitForInput(h, type, quit_[0]) == Ready::quit) break;
    int got = type == FILE_TYPE_CHAR ? readConsole(h, buf) : ::_read(in_, buf.data(), static_cast<unsigned>(buf.size()));
    if (got < 0 && type == FILE_TYPE_CHAR && GetLastError() == ERROR_OPERATION_ABORTED) continue;
    if (got <= 0) break;
    if (!deliver(std::string(buf.data(), static_cast<size_t>(got)))) break;
  }
  queue_.close();
}

void InputPump::stop() {
  if (joined_) return;
  std::atomic_ref<int>(quit_[0]).store(1);
  finish();
}

void InputPump::finish() {
  if (joined_) return;
  joined_ = true;
  reader_.join();
  sender_.join();
}

}  // namespace shell
