#include "update/update_cmd.h"

#include "cmdkit/output.h"
#include "core/build_config.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"
#include "platform/executable.h"
#include "ui/colour.h"
#include "update/checksum.h"
#include "update/newer.h"
#include "update/release.h"
#include "update/replace.h"

namespace update {

using core::Error;

namespace {

constexpr size_t kSumsLimit = 65536;
constexpr size_t kAssetLimit = size_t{200} << 20;

}  // namespace

Error update(bool json) { return updateWith(UpdateLimits{}, json); }

Error updateWith(const UpdateLimits& limits, bool json) {
  const std::string running = core::build::version;
  // Where the program lives is taken before anything else: an update that
  // runs at the same time moves this program's file to its backup name, and
  // a path taken after that would point there and replace the backup.
  std::string path = limits.target;
  if (path.empty()) {
    auto self = platform::runningExecutable();
    if (!self.ok()) return self.error();
    path = self.value();
  }
  auto rel = latestRelease(limits.manifest);
  if (!rel.ok()) return Error::wrap("couldn't check for updates", rel.error());
  const std::string latest = rel->latest;

  // A development build has no place in the order of releases: it installs
  // whatever the site offers.
  if (!newer(latest, running) && running != "dev") {
    if (json) {
      core::Json j = core::Json::object();
      j["version"] = running;
      j["updated"] = false;
      return cmdkit::printJSON(j);
    }
    core::writeAll(1, core::format("velmorane %s is the latest version.\n", running));
    return {};
  }

  const std::string base = dlURL() + "/" + latest + "/";
  const std::string asset = limits.assetFile.empty() ? assetName() : limits.assetFile;
  auto sums = fetch(base + "SHA256SUMS", limits.sums, kSumsLimit);
  if (!sums.ok()) return sums.error();
  auto want = expectedChecksum(sums.value(), asset);
  if (!want) return Error(core::format("no %s build in release %s", asset, latest));

  if (!json) core::writeAll(1, core::format("Downloading velmorane %s…\n", core::visible(latest)));
  auto data = fetch(base + asset, limits.asset, kAssetLimit);
  if (!data.ok()) return data.error();
  // Nothing downloaded is written anywhere before this holds.
  if (sha256Hex(data.value()) != *want) return Error("the download doesn't match its published checksum; nothing was changed");

  if (Error e = replaceBinary(path, data.value()))
    return Error(core::format("couldn't replace %s (%s). Reinstall instead: curl -fsSL %s | sh", path, e.message(),
                              core::build::installURL));

  if (json) {
    core::Json j = core::Json::object();
    j["version"] = latest;
    j["previous"] = running;
    j["updated"] = true;
    return cmdkit::printJSON(j);
  }
  core::writeAll(1, core::format("%s Updated velmorane %s → %s\n", ui::tick(1), running, core::visible(latest)));
  return {};
}

}  // namespace update
