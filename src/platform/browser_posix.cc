#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/browser.h"

#include <string>
#include <vector>

#include "core/env.h"

extern char** environ;

namespace platform {

namespace {

// Starts argv without waiting for it; the child is reaped in the background.
core::Error start(std::vector<std::string> argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The opener's chatter must not land in the user's terminal or our output.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return core::Error(argv[0] + ": " + std::strerror(rc));
  // The opener may linger (some hand the URL to a running browser and wait);
  // the caller goes on at once.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

core::Error openURL(const std::string& url) {
  for (auto& argv : browserCommands(core::getEnv("BROWSER"), url))
    if (!start(std::move(argv))) return {};
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  return start({opener, url});
}

}  // namespace platform
