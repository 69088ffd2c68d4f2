#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/interrupt.h"
#include "platform/interrupt_registry.h"
#include "platform/win_util.h"

namespace platform {

namespace {

// The console runs this on a thread of its own for each event; the codes
// are those of the signals the C runtime names for them (SIGINT 2,
// SIGBREAK 21), and a closed console is taken as a hang-up (1). A console
// being closed allows a few seconds, enough for the bounded clean-ups.
BOOL WINAPI onConsoleEvent(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT: sig = 2; break;
    case CTRL_BREAK_EVENT: sig = 21; break;
    case CTRL_CLOSE_EVENT: sig = 1; break;
    default: return FALSE;
  }
  if (event == CTRL_C_EVENT && win::ctrlCAsKey()) return TRUE;
  if (event != CTRL_CLOSE_EVENT && interrupts::takenByWaiter()) return TRUE;
  interrupts::endRun(128 + sig);
}

}  // namespace

void catchInterrupts() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

namespace interrupts {

void quit(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace interrupts

}  // namespace platform
