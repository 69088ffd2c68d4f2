#pragma once
// What a run needs from the system before its first output and after its
// last. On Windows: standard streams that pass bytes unchanged, a console
// that shows UTF-8 and understands escape sequences for the run and is put
// back as it was on every way out (also Ctrl-C, Ctrl-Break and closing the
// console window), the arguments as UTF-8 (the C runtime hands them over
// in the local code page), and the program file a self-update moved aside
// removed (a running .exe can't be deleted, so the update leaves it behind).
#include <string>
#include <vector>

namespace platform {

class RunScope {
 public:
  // May point argv at arguments of its own, which live as long as it does.
  RunScope(int& argc, char**& argv);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace platform
