/*
 * Keeps the client's remembered state in one JSON file: finds its path, turns State into JSON and
 * back, and guards loading and saving. Loading checks that the directory and the file are private,
 * reads the bytes and decodes them. Saving takes a lock, loads the file again, merges it into
 * memory and replaces the file atomically, so processes that save in turn keep each other's
 * connections. saveLocked relies on its caller to hold the lock from lockState.
 */
#include "state/state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/env.h"
#include "core/format.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace state {

using core::Error;
using core::Json;

std::string statePath() {
  // The variable names the directory itself, so only the file name is added to it; "/velmorane"
  // goes on the two fallback bases alone.
  std::string dir = core::getEnv("VELMORANE_CONFIG_DIR");
  if (dir.empty()) {
    std::string base = platform::userConfigDir();
    if (base.empty()) base = platform::tempDir();
    dir = base + "/velmorane";
  }
  return dir + "/state.json";
}

Json tokenJSON(const Token& t) {
  Json j = Json::object();
  j["access_token"] = t.AccessToken;
  if (!t.RefreshToken.empty()) j["refresh_token"] = t.RefreshToken;
  if (t.ExpiresIn != 0) j["expires_in"] = t.ExpiresIn;
  j["expiry"] = core::formatRFC3339(t.Expiry);
  return j;
}

Error decodeToken(const Json& j, Token& out) {
  if (Error e = core::expectObject(j, "token")) return e;
  if (Error e = core::take(j, "access_token", out.AccessToken)) return e;
  if (Error e = core::take(j, "refresh_token", out.RefreshToken)) return e;
  if (Error e = core::take(j, "expires_in", out.ExpiresIn)) return e;
  if (Error e = core::take(j, "expiry", out.Expiry)) return e;
  return {};
}

std::string encodeState(const State& s) {
  Json j = Json::object();
  if (s.Token) j["token"] = tokenJSON(*s.Token);
  if (!s.TeamID.empty()) j["team_id"] = s.TeamID;
  if (!s.AnonKey.empty()) j["anon_key"] = s.AnonKey;
  j["last"] = s.Last;
  if (s.Welcomed) j["welcomed"] = true;
  // An empty map is left out like an absent one, so once the last connection is forgotten the file
  // has no "known" and decodes to an unset Known.
  if (s.Known && !s.Known->empty()) {
    Json known = Json::object();
    for (const auto& [name, k] : *s.Known) {
      Json e = Json::object();
      e["id"] = k.ID;
      e["token"] = k.Token;
      if (!k.Traffic.empty()) e["traffic"] = k.Traffic;
      core::appendMember(known, name, std::move(e));
    }
    j["known"] = known;
  }
  return core::encodeJSON(j, 2);
}

core::Result<State> decodeState(std::string_view text) {
  auto parsed = core::parseJSON(text);
  if (!parsed.ok()) return parsed.error();
  const Json& j = parsed.value();
  if (Error e = core::expectObject(j, "state")) return e;
  State s;
  if (const Json* t = core::member(j, "token"); t && !t->is_null()) {
    Token tok;
    if (Error e = decodeToken(*t, tok)) return e;
    s.Token = tok;
  }
  if (Error e = core::take(j, "team_id", s.TeamID)) return e;
  if (Error e = core::take(j, "anon_key", s.AnonKey)) return e;
  if (Error e = core::take(j, "last", s.Last)) return e;
  if (Error e = core::take(j, "welcomed", s.Welcomed)) return e;
  if (const Json* k = core::member(j, "known"); k && !k->is_null()) {
    if (!k->is_object()) return Error("json: cannot unmarshal known");
    s.Known.emplace();
    for (auto it = k->begin(); it != k->end(); ++it) {
      Known entry;
      if (Error e = core::expectObject(it.value(), "known")) return e;
      if (Error e = core::take(it.value(), "id", entry.ID)) return e;
      if (Error e = core::take(it.value(), "token", entry.Token)) return e;
      if (Error e = core::take(it.value(), "traffic", entry.Traffic)) return e;
      (*s.Known)[it.key()] = entry;
    }
  }
  return s;
}

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Another local user who can change the directory or the file can point
// every command at computers of their own, as with ~/.ssh.
Error checkPrivate(const std::string& path) {
  if (Error e = platform::checkPrivate(dirOf(path))) return e;
  return platform::checkPrivate(path);
}

}  // namespace

core::Result<State> loadState() {
  std::string path = statePath();
  if (Error e = checkPrivate(path)) return e;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file yet means a first run, which starts from an empty state and is no error.
    if (errno == ENOENT) return State{};
    return Error(core::format("open %s: %s", path, std::strerror(errno)));
  }
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the reason for the failed read is kept first.
      int e = errno;
      ::close(fd);
      return Error(core::format("read %s: %s", path, std::strerror(e)));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > core::maxJSONSize) break;  // the decoder refuses it whole
  }
  ::close(fd);
  auto s = decodeState(data);
  if (!s.ok()) return Error::wrap(path, s.error());
  return s;
}

core::Result<platform::FileLock> lockState() {
  std::string path = statePath();
  // The lock file sits in the state directory, which must exist before the lock can be taken. The
  // lock has a file of its own because each save replaces the state file, and a lock on a replaced
  // file would guard nothing.
  if (Error e = platform::makePrivateDirs(dirOf(path))) return e;
  return platform::FileLock::acquire(path + ".lock");
}

Error State::save() {
  auto lock = lockState();
  if (!lock.ok()) return lock.error();
  return saveLocked();
}

Error State::saveLocked() {
  auto disk = loadState();
  if (disk.ok()) {
    State& d = disk.value();
    // The token that expires later wins, and on a tie memory keeps its own. A state without a
    // token takes none from the file, so signing out lasts.
    if (Token && d.Token && !signedInNow && d.Token->Expiry > Token->Expiry) Token = d.Token;
    if (d.Known) {
      // With "a" in memory, "a", "b" and "c" on disk and "c" in dropped, memory keeps its own "a",
      // gains "b" and stays without "c".
      for (const auto& [name, k] : *d.Known) {
        if (Known && Known->count(name)) continue;
        if (dropped && dropped->count(name)) continue;
        if (!Known) Known.emplace();
        (*Known)[name] = k;
      }
    }
  }

  std::string path = statePath();
  if (Error e = platform::makePrivateDirs(dirOf(path))) return e;
  // A refusal by loadState above only skips the merge, so the check is made again here to stop the
  // write.
  if (Error e = checkPrivate(path)) return e;
  return platform::writeFileAtomic(path, encodeState(*this), 0600);
}

// Erasing the entry from memory is not enough: the next save would merge it back from the file, so
// the name is also noted in dropped.
void State::forget(const std::string& name) {
  if (Known) Known->erase(name);
  if (!dropped) dropped.emplace();
  dropped->insert(name);
}

}  // namespace state
