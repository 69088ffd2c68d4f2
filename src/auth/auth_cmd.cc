/*
 * Runs the auth subcommands and turns their outcome into an exit code. authCmd loads the saved
 * state first, then hands it to login or status; logout works on the file itself, under the lock.
 * Each branch leaves its error in one variable, from which the exit code follows.
 */
#include "auth/auth_cmd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "auth/login.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/writer.h"
#include "state/state.h"

namespace auth {

namespace {

core::Error logout(bool json) {
  // Under the state lock, so that a save or refresh already under way
  // finishes first instead of writing the token back after the removal.
  auto lock = state::lockState();
  if (!lock.ok()) return lock.error();
  std::string path = state::statePath();
  // A file that is already gone counts as signed out, so a repeated logout succeeds. Removing the
  // whole file also drops a trial key kept in it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return core::Error(core::format("remove %s: %s", path, std::strerror(errno)));
  lock->release();
  if (json) return cmdkit::printJSON(core::Json{{"status", "signed_out"}});
  return core::stdoutWriter().write("Signed out.\n");
}

core::Error status(const state::State& st, bool json) {
  // A token wins over a trial key when both are held, as in api::headers.
  std::string word = st.Token ? "signed_in" : !st.AnonKey.empty() ? "free_trial" : "signed_out";
  if (json) return cmdkit::printJSON(core::Json{{"status", word}});
  std::string line = word == "signed_in"    ? "Signed in."
                     : word == "free_trial" ? "Free trial on this device. `velmorane auth login` keeps your computer."
                                            : "Not signed in. `velmorane run` starts a free trial.";
  return core::stdoutWriter().write(line + "\n");
}

}  // namespace

core::Outcome authCmd(const std::string& sub, const std::vector<std::string>& rest, bool json) {
  auto st = state::loadState();
  if (!st.ok()) return {1, st.error()};
  core::Error err;
  if (sub == "login")
    err = login(*st, std::find(rest.begin(), rest.end(), "--device") != rest.end(), json);
  else if (sub == "logout")
    err = logout(json);
  else if (sub == "status")
    err = status(*st, json);
  else
    err = core::Error("usage: velmorane auth login|logout|status");
  return {err ? 1 : 0, err};
}

}  // namespace auth
