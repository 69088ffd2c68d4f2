// A console program of our own, a few lines of the plain Windows API, to
// tell what the console under test does from what velmorane.exe does with
// it: at its start and at each Enter it prints the console window's size
// as the console reports it, and each size event as it comes; "q" ends it.
#include <windows.h>

#include <cstdio>

namespace {

void show(const char* what, int cols, int rows) {
  std::printf("%s %dx%d\n", what, cols, rows);
  std::fflush(stdout);
}

}  // namespace

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return 2;
  SetConsoleMode(in, ENABLE_WINDOW_INPUT);
  int code = 0;
  bool asked = true;  // at the start, then at each Enter
  for (;;) {
    if (asked) {
      CONSOLE_SCREEN_BUFFER_INFO info{};
      if (!GetConsoleScreenBufferInfo(out, &info)) {
        code = 1;
        break;
      }
      show("size", info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1);
    }
    INPUT_RECORD r{};
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &r, 1, &n) || n != 1) {
      code = 1;
      break;
    }
    if (r.EventType == WINDOW_BUFFER_SIZE_EVENT)
      show("event", r.Event.WindowBufferSizeEvent.dwSize.X, r.Event.WindowBufferSizeEvent.dwSize.Y);
    wchar_t c = r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown ? r.Event.KeyEvent.uChar.UnicodeChar : 0;
    if (c == L'q') break;
    asked = c == L'\r';
  }
  SetConsoleMode(in, mode);
  return code;
}
