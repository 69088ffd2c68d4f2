#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/console_draw.h"
#include "platform/console_keys.h"
#include "platform/executable.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/win_util.h"

namespace platform {

namespace {

// The console as the run found it, put back by whichever way out comes
// first: the normal end, exit(), or a console event (the handler runs on a
// thread of its own).
struct SavedConsole {
  std::atomic<bool> output{false};
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD outMode = 0;
  UINT outCP = 0, inCP = 0;
  COORD bufferSize{};  // when widened, the size to put back
  bool widened = false;
  std::atomic<bool> raw{false};
  HANDLE in = INVALID_HANDLE_VALUE;
  DWORD inMode = 0;
};
SavedConsole saved;

void putBackInput() {
  if (saved.raw.exchange(false)) SetConsoleMode(saved.in, saved.inMode);
}

void putBackAll() {
  putBackInput();
  if (saved.output.exchange(false)) {
    if (saved.widened) SetConsoleScreenBufferSize(saved.out, saved.bufferSize);
    SetConsoleMode(saved.out, saved.outMode);
    SetConsoleOutputCP(saved.outCP);
    SetConsoleCP(saved.inCP);
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT && win::ctrlCAsKey()) return TRUE;
  putBackAll();
  return FALSE;  // and on to the default action, which ends the process
}

bool consoleMode(HANDLE h, DWORD& mode) { return h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode); }

// A console that takes escape sequences in as text (Wine's does: each byte
// takes a cell, and the terminal behind it interprets them as it draws the
// cells) wraps a line after as many bytes as the window is wide, so a line
// with many colours breaks into fragments. Such a console gets a screen
// buffer far wider than its window: lines then wrap where the terminal
// wraps them. A console that interprets the sequences is left as it is.
bool roomForSequences(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
  if (!GetConsoleScreenBufferInfo(out, &before)) return false;
  const wchar_t probe[] = L"\x1b[0m";
  DWORD n = 0;
  if (!WriteConsoleW(out, probe, 4, &n, nullptr) || !GetConsoleScreenBufferInfo(out, &after)) return false;
  if (after.dwCursorPosition.X == before.dwCursorPosition.X && after.dwCursorPosition.Y == before.dwCursorPosition.Y)
    return false;
  FillConsoleOutputCharacterW(out, L' ', 4, before.dwCursorPosition, &n);
  SetConsoleCursorPosition(out, before.dwCursorPosition);
  COORD wide{static_cast<SHORT>(std::max<int>(before.dwSize.X, 4000)), before.dwSize.Y};
  if (wide.X > before.dwSize.X && SetConsoleScreenBufferSize(out, wide)) {
    saved.bufferSize = before.dwSize;
    saved.widened = true;
  }
  return true;
}

// On such a console the cursor movements and erasures that redraw a line
// in place are done as console calls; colours still pass as text. A
// shell's output is the computer's terminal and passes whole.
std::mutex drawing;

void draw(HANDLE h, const DrawStep& step) {
  if (step.kind == DrawStep::showCursor || step.kind == DrawStep::hideCursor) {
    CONSOLE_CURSOR_INFO c{};
    if (GetConsoleCursorInfo(h, &c)) {
      c.bVisible = step.kind == DrawStep::showCursor;
      SetConsoleCursorInfo(h, &c);
    }
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  const int width = info.dwSize.X, x = info.dwCursorPosition.X, y = info.dwCursorPosition.Y;
  auto fill = [&](int fromX, int fromY, int count) {
    DWORD done = 0;
    if (count > 0)
      FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(count),
                                  COORD{static_cast<SHORT>(fromX), static_cast<SHORT>(fromY)}, &done);
  };
  auto moveTo = [&](int toX, int toY) {
    SetConsoleCursorPosition(h, COORD{static_cast<SHORT>(std::clamp(toX, 0, width - 1)),
                                      static_cast<SHORT>(std::clamp(toY, 0, info.dwSize.Y - 1))});
  };
  switch (step.kind) {
    case DrawStep::up: return moveTo(x, y - step.n);
    case DrawStep::down: return moveTo(x, y + step.n);
    case DrawStep::right: return moveTo(x + step.n, y);
    case DrawStep::left: return moveTo(x - step.n, y);
    case DrawStep::column: return moveTo(step.n - 1, y);
    case DrawStep::eraseLine:
      if (step.n == 0) return fill(x, y, width - x);
      if (step.n == 1) return fill(0, y, x + 1);
      return fill(0, y, width);
    case DrawStep::eraseScreen:
      if (step.n == 0) return fill(x, y, width - x + width * (info.srWindow.Bottom - y));
      return fill(0, info.srWindow.Top, width * (info.srWindow.Bottom - info.srWindow.Top + 1));
    default: return;
  }
}

bool writeConsole(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20)), &n, nullptr)) return false;
    text.remove_prefix(n);
  }
  return true;
}

bool drawOnTextConsole(int fd, std::string_view data) {
  if (win::shellAttached()) return false;
  HANDLE h = win::handleOf(fd);
  DWORD mode = 0;
  if (!consoleMode(h, mode)) return false;
  std::lock_guard lock(drawing);
  // Taken here once begun: a console that fails a write halfway is not
  // helped by the whole text again.
  for (const DrawStep& step : splitDrawing(data)) {
    if (step.kind != DrawStep::text) draw(h, step);
    else if (!writeConsole(h, step.chars)) break;
  }
  return true;
}

// A standard stream the program was started without is NUL from here on:
// else the next descriptor opened takes its number.
void fillStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
}

}  // namespace

namespace win {

bool ctrlCAsKey() {
  if (!saved.raw) return false;
  INPUT_RECORD key{};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent.bKeyDown = TRUE;
  key.Event.KeyEvent.wRepeatCount = 1;
  key.Event.KeyEvent.wVirtualKeyCode = 'C';
  key.Event.KeyEvent.uChar.UnicodeChar = ctrlC;
  key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  DWORD n = 0;
  return WriteConsoleInputW(saved.in, &key, 1, &n) && n == 1;
}

}  // namespace win

RunScope::RunScope(int& argc, char**& argv) {
  fillStandardStreams();
  // Bytes pass unchanged: no carriage return added before a line feed, no
  // stop at Ctrl-Z, in files opened from now on and in the standard streams.
  _fmode = _O_BINARY;
  for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args_.push_back(win::utf8(wide[i]));
    LocalFree(wide);
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    argc = n;
    argv = argv_.data();
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!consoleMode(out, mode)) {
    out = GetStdHandle(STD_ERROR_HANDLE);
    if (!consoleMode(out, mode)) out = INVALID_HANDLE_VALUE;
  }
  if (out != INVALID_HANDLE_VALUE) {
    saved.out = out;
    saved.outMode = mode;
    saved.outCP = GetConsoleOutputCP();
    saved.inCP = GetConsoleCP();
    saved.output = true;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::atexit(putBackAll);
    // The first clean-up, so the last to run when an interrupt ends the run.
    static Cleanup consoleBack(putBackAll);
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    if (roomForSequences(out)) core::setTerminalWrite(drawOnTextConsole);
  }
  catchInterrupts();
  std::string self = executablePath();
  if (!self.empty()) DeleteFileW(win::wide(self + ".old").c_str());
}

RunScope::~RunScope() { putBackAll(); }

bool isTerminal(int fd) {
  DWORD mode = 0;
  return consoleMode(win::handleOf(fd), mode);
}

std::optional<TermSize> terminalSize(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE h = win::handleOf(fd);
  bool got = GetConsoleScreenBufferInfo(h, &info);
  if (!got && isTerminal(fd)) {
    // Standard input is a console too, but only its screen buffer has a size.
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (screen != INVALID_HANDLE_VALUE) {
      got = GetConsoleScreenBufferInfo(screen, &info);
      CloseHandle(screen);
    }
  }
  if (!got) return std::nullopt;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (cols <= 0) return std::nullopt;
  return TermSize{cols, rows};
}

core::Result<std::unique_ptr<core::Writer>> openControllingTerminal() {
  return core::Error("no controlling terminal on Windows");
}

struct RawMode::Saved {
  DWORD mode;
};

RawMode::RawMode(int fd, const void* mode) : fd_(fd), saved_(std::make_unique<Saved>()) {
  saved_->mode = *static_cast<const DWORD*>(mode);
  hooks_.set([this] { restore(); });
}

core::Result<std::unique_ptr<RawMode>> RawMode::enter(int fd) {
  HANDLE h = win::handleOf(fd);
  DWORD old = 0;
  if (!consoleMode(h, old)) return core::Error("raw mode: " + win::errorText(GetLastError()));
  // No line editing, no echo, Ctrl-C as a byte; keys such as the arrows
  // arrive as the escape sequences a terminal sends.
  DWORD raw = (old & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
              ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (!saved.raw) {
    saved.in = h;
    saved.inMode = old;
    saved.raw = true;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (!SetConsoleMode(h, raw)) {
    DWORD err = GetLastError();
    putBackInput();
    return core::Error("raw mode: " + win::errorText(err));
  }
  return std::unique_ptr<RawMode>(new RawMode(fd, &old));
}

void RawMode::restore() {
  if (!active_) return;
  active_ = false;
  hooks_.clear();
  SetConsoleMode(win::handleOf(fd_), saved_->mode);
  saved.raw = false;
}

RawMode::~RawMode() { restore(); }

}  // namespace platform
