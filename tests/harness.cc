/*
 * Starts programs as child processes, over pipes or on a pseudo-terminal, and runs the local
 * service they talk to. Arguments and environments become C string arrays before each fork, so
 * that the child has little left to do but wire up its descriptors and exec. A Cloud turns the env
 * file its service writes into URLs, which Cloud::env() lays over baseEnv() for the programs under
 * test. A Pty collects terminal output in one growing string that waitFor() searches and wait()
 * completes. Temporary directories are noted in a shared list and removed by a static destructor
 * at exit.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

namespace e2e {

namespace {

std::vector<std::string>& tempDirs() {
  // Leaked on purpose: the cleanup below runs at exit and must still see it.
  static auto* dirs = new std::vector<std::string>;
  return *dirs;
}

// Declared ahead of stopper, so it is destroyed after it: the shared service has been stopped and
// reaped by the time its directories are removed.
struct Cleanup {
  ~Cleanup() {
    for (const auto& d : tempDirs()) std::system(("rm -rf '" + d + "'").c_str());
  }
} cleanup;

// The result borrows its pointers from v, so v must outlive it and stay unchanged. That is why
// callers keep envList()'s result in a variable of its own. The closing null is how execve finds
// the end of the array.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> envList(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string tempDir(const std::string& tag) {
  std::string tmpl = "/tmp/vm-e2e-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  tempDirs().push_back(buf.data());
  return buf.data();
}

// Binds with port 0, which makes the kernel pick a free port, then asks which one it was. Returns
// 0 on failure. The socket is closed again before returning, so the port is not reserved for the
// caller.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Each call makes a new home, so two environments share no state unless the caller copies one. The
// config directory is only named here; a test that puts files in it creates it first.
Env baseEnv() {
  std::string home = tempDir("home");
  const char* path = std::getenv("PATH");
  return {{"PATH", path ? path : "/usr/bin:/bin"},
          {"HOME", home},
          {"VELMORANE_CONFIG_DIR", home + "/.config/velmorane"},
          {"VELMORANE_NO_UPDATE_CHECK", "1"},
          {"NO_COLOR", "1"},
          {"TZ", "UTC"},
          {"LANG", "C.UTF-8"}};
}

std::string setting(const char* name, const std::string& otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? v : otherwise;
}

// Built on the first call and kept, so later changes to the environment variables have no effect.
// A runner comes first and so becomes the executable, with the program as its first argument.
const std::vector<std::string>& programWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    if (std::string runner = setting("VELMORANE_E2E_RUNNER", ""); !runner.empty()) w.push_back(runner);
    w.push_back(setting("VELMORANE_E2E_PROGRAM", VELMORANE_BIN));
    return w;
  }();
  return words;
}

std::string programLine() {
  std::string line;
  for (const auto& w : programWords()) {
    // Inside single quotes the shell takes everything literally except a single quote, which would
    // end the word early. The words /opt/run and /b/prog give '/opt/run' '/b/prog'.
    if (w.find('\'') != std::string::npos) throw std::runtime_error("a quote in the program's path: " + w);
    line += (line.empty() ? "'" : " '") + w + "'";
  }
  return line;
}

std::string platform() { return setting("VELMORANE_E2E_PLATFORM", VELMORANE_PLATFORM); }

Run velmorane(const std::vector<std::string>& args, const Env& env, const std::string& in) {
  std::vector<std::string> argv = programWords();
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env, in);
}

Run runProgram(const std::string& program, const std::vector<std::string>& args, const Env& env, const std::string& in) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env, in);
}

// Feeds stdin from a thread while this one collects both outputs, then reaps the child. The output
// loop ends when both pipes reach end of file, so a background process that inherited them keeps
// the call waiting. argv[0] must be a path, since execve does not search PATH.
Run runProgram(const std::vector<std::string>& argv, const Env& env, const std::string& in) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec drops the child's spare copies at exec. If the child kept the write end of its
  // own stdin, it would not see end of file there. The copies dup2 makes on 0, 1 and 2 don't carry
  // the flag and survive.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  auto a = cstrings(argv);
  auto envs = envList(env);
  auto e = cstrings(envs);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a user's shell starts it, whatever this process ignores
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(a[0], a.data(), e.data());
    // _exit skips static destructors; a plain exit would run Cleanup in the child and delete
    // directories the tests still use.
    _exit(127);
  }
  // The parent must give up the child's ends: while it held a write end itself, the reads below
  // would not reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Writing from a separate thread avoids a deadlock in which the child blocks on a full output
  // pipe while this side blocks on a full input pipe.
  std::thread feeder([fd = inPipe[1], in] {
    // This applies to the whole process, not just the thread. A child that stops reading early
    // then makes write fail, which ends the loop, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    while (off < in.size()) {
      ssize_t n = write(fd, in.data() + off, in.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  Run r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A pipe closed with nothing left in it may report POLLHUP without POLLIN; the read then
      // returns 0 and retires it. Its fd becomes -1, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Cloud::shared() never deletes its object, so ~Cloud does not run for it and this stops the
// service at exit instead. It sends SIGTERM and waits, where Cloud::kill() uses SIGKILL on the
// whole group.
struct CloudStopper {
  ~CloudStopper() {
    if (cloud && cloud->pid_ > 0) {
      kill(cloud->pid_, SIGTERM);
      int status;
      waitpid(cloud->pid_, &status, 0);
    }
  }
  Cloud* cloud = nullptr;
};
static CloudStopper stopper;

Cloud& Cloud::shared() {
  static Cloud* c = [] {
    auto* cloud = new Cloud();
    stopper.cloud = cloud;
    return cloud;
  }();
  return *c;
}

// What each process of a service's group is doing: its name, state and the
// kernel function it sleeps in, for a service that never came up.
std::string describeGroup(int pgid) {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(entry.path() / "stat");
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    // A process that ended during the scan leaves an empty stat, which is skipped here.
    if (close == std::string::npos) continue;
    // For "71 (a) b) S 1 70" the rest after the last parenthesis is " S 1 70": state S, parent 1,
    // group 70.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != pgid) continue;
    std::string cmd = readFile(entry.path() / "cmdline");
    for (auto& c : cmd)
      if (c == '\0') c = ' ';
    out += "  " + name + " " + state + " in " + readFile(entry.path() / "wchan") + ": " + cmd.substr(0, 200) + "\n";
  }
  return out.empty() ? "  (no process left in its group)\n" : out;
}

// Starts the service and waits for its env file, whose lines become urls_. An empty urls_ is the
// sign of a failed attempt and drives the retry. A service that exits early throws at once; just a
// hang gets the second attempt.
Cloud::Cloud() {
  dir_ = tempDir("cloud");
  shared_ = tempDir("shared");
  const std::string log = dir_ + "/log";
  const std::string start = std::string(VELMORANE_SOURCE_DIR) + "/localcloud/start";
  const std::string envFile = dir_ + "/env";
  std::string stuck;
  // A start that hangs on this machine (once in many CI runs, with the log
  // still empty) is described and tried once more rather than failing a
  // test that is about something else.
  for (int attempt = 0; attempt < 2 && urls_.empty(); ++attempt) {
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing that allocates between fork and exec.
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setpgid(0, 0);
      execl(start.c_str(), start.c_str(), "--dir", dir_.c_str(), "--test", "--share", VELMORANE_BIN, "--share",
            shared_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);  // as the child does, so the group is there whichever runs first
    // The service writes its env file (by rename) once everything listens.
    // Up to a minute: several services start at once while other tests run.
    for (int i = 0; i < 1200; ++i) {
      struct stat st;
      if (stat(envFile.c_str(), &st) == 0) break;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped, so its pid may be reused and must not be signalled later.
        pid_ = -1;
        throw std::runtime_error("localcloud exited early:\n" + readFile(log));
      }
      // 1200 rounds of 50 ms make up the minute.
      usleep(50000);  // polling the file system for a file another process writes; no event to wait on
    }
    std::istringstream in(readFile(envFile));
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first equals sign, so a value may contain more of them: A=b=c gives A the
      // value b=c.
      auto eq = line.find('=');
      if (eq != std::string::npos) urls_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (urls_.empty()) {
      // The group has to be described before kill() below, while its processes still exist to be
      // looked at.
      stuck += "localcloud did not start within a minute; its processes:\n" + describeGroup(pid_) + "its log:\n" +
               readFile(log) + "\n";
      std::fprintf(stderr, "%s", stuck.c_str());
      // The destructor won't run for a constructor that throws.
      kill();
    }
  }
  if (urls_.empty()) throw std::runtime_error(stuck);
}

Cloud::~Cloud() { kill(); }

void Cloud::kill() {
  // Makes a second call harmless, and keeps the negated pid below from addressing anything but the
  // service's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Env Cloud::env() const {
  Env e = baseEnv();
  for (const auto& [k, v] : urls_) e[k] = v;
  return e;
}

std::string Cloud::url(const std::string& role) const {
  auto it = urls_.find(role);
  return it == urls_.end() ? "" : it->second;
}

// Methods other than GET and DELETE are sent as POST. Only a failed exchange throws; an HTTP error
// status is an ordinary answer, seen through status.
nlohmann::json Cloud::request(const std::string& method, const std::string& url, const nlohmann::json& body,
                              const std::map<std::string, std::string>& headers, int* status) const {
  // url is absolute: scheme://host:port/path
  auto schemeEnd = url.find("://");
  auto pathStart = url.find('/', schemeEnd + 3);
  std::string host = url.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  httplib::Client cli(host);
  cli.set_read_timeout(30, 0);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  std::string payload = body.is_null() ? "" : body.dump();
  httplib::Result res = method == "GET"      ? cli.Get(path.c_str(), h)
                        : method == "DELETE" ? cli.Delete(path.c_str(), h, payload, "application/json")
                                             : cli.Post(path.c_str(), h, payload, "application/json");
  if (!res) throw std::runtime_error("request to " + url + " failed");
  if (status) *status = res->status;
  if (res->body.empty()) return nullptr;
  // With exceptions off, an answer that isn't JSON comes back as a discarded value; is_discarded()
  // tells it apart.
  return nlohmann::json::parse(res->body, nullptr, false);
}

Pty::Pty(const std::vector<std::string>& args, const Env& env, int cols, int rows, int stdoutFd) {
  std::vector<std::string> argv = programWords();
  argv.insert(argv.end(), args.begin(), args.end());
  start(argv, env, cols, rows, stdoutFd);
}

Pty::Pty(const Program& program, const std::vector<std::string>& args, const Env& env, int cols, int rows,
         int stdoutFd) {
  // Runs the given path directly, without the runner that programWords() may put first.
  std::vector<std::string> argv = {program.path};
  argv.insert(argv.end(), args.begin(), args.end());
  start(argv, env, cols, rows, stdoutFd);
}

void Pty::start(const std::vector<std::string>& argv, const Env& env, int cols, int rows, int stdoutFd) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  auto a = cstrings(argv);
  auto envs = envList(env);
  auto e = cstrings(envs);
  pid_ = fork();
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);
    // A process must lead a session before it can take the terminal as its controlling one in the
    // next call. That is what turns a typed Ctrl-C into SIGINT when the terminal is in its normal
    // mode.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(stdoutFd >= 0 ? stdoutFd : slave_, 1);
    dup2(slave_, 2);
    close(master_);
    // If the slave already was descriptor 0, 1 or 2, closing it would take away a standard stream.
    if (slave_ > 2) close(slave_);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
}

Pty::~Pty() {
  // A status_ below zero means the child has not been reaped yet, so pid_ still belongs to it.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void Pty::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

// False may mean a timeout, an error or no more data. As this process holds the slave open, the
// child's exit does not show up as a hangup on the master, so callers ask waitpid.
bool Pty::readSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, static_cast<int>(timeout.count()));
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

// Searches everything received so far, so a text that appeared earlier matches at once without
// reading. To wait for a repeat, count occurrences as seenMore() in the home tests does.
bool Pty::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!readSome(left)) {
      int st;
      if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      // Output may still be buffered after the exit; a successful read goes round the loop and
      // searches again.
      if (status_ >= 0 && !readSome(std::chrono::milliseconds(0))) return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

void Pty::resize(int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

// Gives -1 on timeout and leaves the child running, for the destructor to kill.
int Pty::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (status_ < 0) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    // Reading while waiting keeps the child from blocking on a full terminal buffer, which would
    // stop it from ever exiting. It also paces the loop.
    readSome(std::chrono::milliseconds(50));
  }
  while (readSome(std::chrono::milliseconds(0))) {
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Asks the slave, which this process keeps open, so it works after the child is gone. Raw mode
// clears both flags, so both must be set for the terminal to count as restored.
bool Pty::echoOn() const {
  struct termios t {};
  tcgetattr(slave_, &t);
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

}  // namespace e2e
