/*
 * Carries one desktop command from its words to an exit code. desktopCmd answers help itself,
 * parses the words and picks the computer; then it either prints the viewer's address or, for a
 * running computer, gets a token and sends the request. Bad words end with code 2 before a
 * computer is picked, while failing to pick, reach or control it gives 1. A screenshot is written
 * inside the computer, downloaded, and then removed there by RemoteShot.
 */
#include "desktop/command.h"

#include <sys/stat.h>

#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/random.h"
#include "core/writer.h"
#include "desktop/control.h"
#include "desktop/parse.h"
#include "desktop/viewer.h"
#include "envd/files.h"
#include "envd/time_limit.h"
#include "platform/interrupt.h"
#include "oauth/browser.h"

namespace desktop {

namespace {

using core::Error;
using core::Outcome;

// A path that does not exist gives false, so a new file name passes; stat follows links, so a link
// to a directory counts as one.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome showViewer(const api::Computer& c, const std::string& action, bool json) {
  std::string page = viewerPage(c.ID);
  if (json) {
    // Scripts get the address; opening a browser is for people.
    core::Json j = core::Json::object();
    j["id"] = c.Name();
    j["url"] = page;
    return {0, cmdkit::printJSON(j)};
  }
  if (Error e = core::stdoutWriter().write(page + "\n")) return {0, e};
  // The opener's result is dropped because the address is already printed and can be opened by
  // hand.
  if (action == "open") (void)oauth::browserOpener(page);
  return {};
}

Error report(const Parsed& p, const std::string& name, bool json) {
  if (json) {
    core::Json j = core::Json::object();
    j["action"] = p.action;
    j["id"] = name;
    j["ok"] = true;
    if (p.action == "screenshot") j["path"] = p.localPath;
    return cmdkit::printJSON(j);
  }
  if (p.action == "screenshot") return core::stdoutWriter().write(p.localPath + "\n");
  return {};
}

// The screenshot's file inside the computer goes with every way out, the
// desktop program's failure, the download's and an interrupt included (then
// within a few seconds, whether the computer answers or not).
class RemoteShot {
 public:
  // The computer is held by reference and must outlive this object.
  RemoteShot(const api::Computer& c, std::string path) : c_(c), path_(std::move(path)) {
    onInterrupt_.set([this] {
      envd::TimeLimit limit(std::chrono::seconds(3));
      remove(limit.ctx());
    });
  }
  ~RemoteShot() {
    // The handler uses this object's members, so it is cleared before they go; the ordinary
    // removal then runs with no context to cut it short.
    onInterrupt_.clear();
    remove(nullptr);
  }
  // The handler holds this object's address, and a copy would remove the file a second time.
  RemoteShot(const RemoteShot&) = delete;
  RemoteShot& operator=(const RemoteShot&) = delete;
  const std::string& path() const { return path_; }

 private:
  void remove(const envd::Context& ctx) {
    (void)desktopControl(c_, {{"action", "remove_screenshot"}, {"path", path_}}, ctx);
  }

  const api::Computer& c_;
  std::string path_;
  platform::Cleanup onInterrupt_;
};

Outcome screenshot(Parsed& p, const api::Computer& c, const std::string& name, bool json) {
  auto tag = core::randomHex(16);
  if (!tag.ok()) return {1, tag.error()};
  // The random tag keeps simultaneous screenshots apart. The guard exists before the request is
  // sent, so a request that fails halfway is cleaned up too.
  RemoteShot shot(c, "/tmp/velmorane-desktop-" + *tag + ".png");
  p.request["path"] = shot.path();
  if (Error e = desktopControl(c, p.request)) return {1, e};
  if (Error e = envd::download(c, shot.path(), p.localPath)) return {1, e};
  return {0, report(p, name, json)};
}

}  // namespace

Outcome desktopCmd(state::State& st, const std::vector<std::string>& args, bool json) {
  // Tested ahead of the parser, which would read the word as a computer's name.
  if (args.size() == 1 && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    if (!json) return {0, core::stdoutWriter().write(usageText())};
    core::Json j = core::Json::object();
    j["usage"] = usageText();
    return {0, cmdkit::printJSON(j)};
  }
  auto parsed = parseDesktop(args);
  if (!parsed.ok()) return {2, parsed.error()};
  Parsed& p = *parsed;
  // Refused before a computer is picked, so this mistake costs no remote work.
  if (p.action == "screenshot" && isDirectory(p.localPath))
    return {2, Error("screenshot needs a file path, not a directory")};

  auto picked = computers::pick(st, p.name);
  if (!picked.ok()) return {1, picked.error()};
  // Returns ahead of the Running check, so a stopped computer's page can still be shown.
  if (p.action == "open" || p.action == "url") return showViewer(*picked, p.action, json);

  std::string name = picked->Name();
  if (!picked->Running()) return {1, Error(core::format("%s is stopped; run velmorane start %s first", name, name))};
  auto c = computers::withToken(st, *picked);
  if (!c.ok()) return {1, c.error()};

  if (p.action == "screenshot") return screenshot(p, *c, name, json);
  if (Error e = desktopControl(*c, p.request)) return {1, e};
  return {0, report(p, name, json)};
}

}  // namespace desktop
