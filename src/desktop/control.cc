#include "desktop/control.h"

#include "cmdkit/options.h"
#include "core/format.h"
#include "core/writer.h"
#include "envd/runner.h"

namespace desktop {

namespace {

// The shell's answer when no such program is on the path.
constexpr int notFound = 127;

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  size_t from = s.find_first_not_of(space);
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(space) - from + 1);
}

}  // namespace

std::string controlLine(const Request& request) {
  return cmdkit::shellJoin({"velmorane-desktop", encodeRequest(request)});
}

core::Error controlResult(int code, const std::string& stderrText) {
  if (code == 0) return {};
  if (code == notFound)
    return core::Error(
        "desktop is not installed on this computer; create a new desktop-enabled large computer (see velmorane "
        "agents)");
  std::string why = trim(stderrText);
  // A program that fails without a word still says how it ended.
  if (why.empty()) why = core::format("exit status %d", code);
  return core::Error("desktop: " + why);
}

core::Error desktopControl(const api::Computer& computer, const Request& request, const envd::Context& ctx) {
  core::StringWriter out, err;
  core::Outcome ran = envd::runIn(computer, "user", controlLine(request), &out, &err, nullptr, ctx);
  if (ran.err) return ran.err;
  return controlResult(ran.code, err.out);
}

}  // namespace desktop
