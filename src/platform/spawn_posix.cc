/*
 * Starts other programs either as a child that is waited for or in place of this process, both
 * searching PATH and both reporting a failed start through startError. A missing program wraps the
 * one shared errNoProgram error, which lets callers tell it from other failures.
 */
#include "platform/spawn.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/format.h"

extern char** environ;

namespace platform {

using core::Error;

namespace {

// The pointers borrow argv's strings, so argv must outlive the result and stay unchanged; exec
// needs the closing null.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

Error startError(const std::string& program, int e) {
  if (e == ENOENT) return Error::wrapping(program + ": not found", {errNoProgram()});
  return Error(core::format("%s: %s", program, std::strerror(e)));
}

}  // namespace

const Error& errNoProgram() {
  static const Error e("program not found");
  return e;
}

core::Result<int> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("no program to run");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Carried out in the child alone: its descriptor 1 becomes a copy of 2.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  std::vector<char*> args = cArgs(argv);
  pid_t pid = 0;
  int e = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return startError(argv[0], e);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error(core::format("wait for %s: %s", argv[0], std::strerror(errno)));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention for a death by signal: SIGKILL, 9, gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

core::Result<int> handOver(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("no program to run");
  std::vector<char*> args = cArgs(argv);
  ::execvp(argv[0].c_str(), args.data());
  return startError(argv[0], errno);
}

}  // namespace platform
