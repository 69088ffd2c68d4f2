#pragma once
// The side of the clean-up registry that each platform's signal task calls.
namespace platform::interrupts {

// True when a waitForInterrupt() took the signal: nothing ends then.
bool takenByWaiter();
// Runs the end clean-ups, newest first, then ends the program with code.
[[noreturn]] void endRun(int code);
void runStopHooks();
void runResumeHooks();
// True once endRun has begun: a normal exit must then wait for it.
bool ending();
// Whether a waitForInterrupt() waits now; safe in a signal handler.
bool waited();

// The platform's end of the program, without the normal exit's work.
[[noreturn]] void quit(int code);

}  // namespace platform::interrupts
