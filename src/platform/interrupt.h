#pragma once
// Being ended from outside as a normal return would end the program.
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the console on
// Windows) run every clean-up registered at that moment, newest first, then
// exit with 128 + the signal's number. They run on a task of their own,
// never in a signal handler, so a clean-up may write, lock and call the
// network; one that calls the network must bound its own time.
//
// Stopping (SIGTSTP) runs the registered stop hooks before the program
// stops, and continuing (SIGCONT) runs the continue hooks: a terminal left
// raw under a stopped program would leave the user's shell unusable.
#include <functional>

namespace platform {

// Takes these signals over for the rest of the run; RunScope does it at the
// start, and the first Cleanup where nothing did (tests). Signals the
// program was started to ignore (nohup, say) stay ignored.
void catchInterrupts();

class Cleanup {
 public:
  Cleanup() = default;
  explicit Cleanup(std::function<void()> end, std::function<void()> stop = {}, std::function<void()> resume = {});
  // Leaves without running anything. Once an interrupt's clean-ups have
  // begun, this waits for the end of the program instead: what they use
  // stays alive.
  ~Cleanup();
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  // Registers (again) with these hooks; empty ones do nothing.
  void set(std::function<void()> end, std::function<void()> stop = {}, std::function<void()> resume = {});
  void clear();

 private:
  unsigned long long id_ = 0;
};

// While one lives, an interrupt's clean-ups wait for it (a few seconds at
// most): making something and registering its clean-up happen as one step,
// so nothing is made that no clean-up knows of. Keep it short.
class HoldInterrupts {
 public:
  HoldInterrupts();
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

// Blocks until SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break) comes, which
// then ends nothing: the caller carries on and returns as usual.
void waitForInterrupt();

}  // namespace platform
