#pragma once
// Runs the built binary as a user would: a child process with its own
// environment and config directory, over pipes or on a real PTY, against
// the local service started once per test executable.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Env = std::map<std::string, std::string>;

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

// A fresh directory under /tmp, removed at exit.
std::string tempDir(const std::string& tag);

// The base environment for a run: PATH, HOME and VELMORANE_CONFIG_DIR in
// a fresh directory, no colour, no update check.
Env baseEnv();

// The program under test: the one built beside these tests, or another build
// of it named by VELMORANE_E2E_PROGRAM (a cross-built one), started through
// VELMORANE_E2E_RUNNER when that names a runner for it (an emulator).
// The words that start it, the same quoted for /bin/sh, and the platform it
// is built for ("linux-amd64"; VELMORANE_E2E_PLATFORM for another build).
const std::vector<std::string>& programWords();
// An environment variable of the test run, or otherwise when unset or empty.
std::string setting(const char* name, const std::string& otherwise);
std::string programLine();
std::string platform();

// Runs the program with args; stdin is fed from in and closed.
Run velmorane(const std::vector<std::string>& args, const Env& env, const std::string& in = "");
// The same for another executable (a copy of the program, say).
Run runProgram(const std::string& program, const std::vector<std::string>& args, const Env& env,
               const std::string& in = "");
// The same for another program (argv[0] a path), e.g. a shell.
Run runProgram(const std::vector<std::string>& argv, const Env& env, const std::string& in = "");

// A loopback port nobody on this machine listens on at the moment.
int freePort();

// The local service, started on first use with test endpoints on, stopped at exit.
class Cloud {
 public:
  static Cloud& shared();
  // baseEnv() plus the service URLs.
  Env env() const;
  const std::string& dir() const { return dir_; }
  // A folder of this machine every computer of the service sees read-only
  // at the same path (as it sees the built program), for files a test
  // hands to programs running inside.
  const std::string& sharedDir() const { return shared_; }
  std::string url(const std::string& role) const;  // "VELMORANE_API_URL", ...
  // A request to the service; returns the JSON answer (null when empty).
  nlohmann::json request(const std::string& method, const std::string& url, const nlohmann::json& body = nullptr,
                         const std::map<std::string, std::string>& headers = {}, int* status = nullptr) const;

  // A service of the caller's own, for a test that must harm it (kill it
  // mid-session, say) without touching the shared one. Killed at the latest
  // when destroyed.
  Cloud();
  ~Cloud();
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;
  // Kills the service and everything it started, at once.
  void kill();

 private:
  std::string dir_;
  std::string shared_;
  std::map<std::string, std::string> urls_;
  int pid_ = -1;
  friend struct CloudStopper;
};

// A child on a real terminal.
class Pty {
 public:
  // With stdoutFd set, the child's standard output goes there instead of the terminal.
  Pty(const std::vector<std::string>& args, const Env& env, int cols = 100, int rows = 30, int stdoutFd = -1);
  // Another executable than the built program.
  struct Program {
    std::string path;
  };
  Pty(const Program& program, const std::vector<std::string>& args, const Env& env, int cols = 100, int rows = 30,
      int stdoutFd = -1);
  ~Pty();
  void send(const std::string& bytes);
  // Reads until text has appeared in the output (from the start); false on timeout or exit.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void resize(int cols, int rows);
  // Waits for the child's exit and returns its code (reads the rest of the output).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& output() const { return out_; }
  int pid() const { return pid_; }
  // The terminal's mode as the child left it: is it still raw?
  bool echoOn() const;

 private:
  void start(const std::vector<std::string>& argv, const Env& env, int cols, int rows, int stdoutFd);
  bool readSome(std::chrono::milliseconds timeout);
  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal mode can be read after exit
  int pid_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace e2e
