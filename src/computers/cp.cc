/*
 * Copies between this machine and a running computer. Both arguments are split first; the remote
 * one picks the computer and the direction, and the tree flag chooses between the tree functions
 * and the single-file ones. Errors met before the transfer return before a progress line is made.
 */
#include "computers/cp.h"

#include "computers/connection.h"
#include "computers/cp_tree.h"
#include "computers/list.h"
#include "core/format.h"
#include "envd/files.h"
#include "ui/progress.h"

namespace computers {

core::Error cp(state::State& st, const std::string& src, const std::string& dst, bool json, bool tree) {
  envd::RemoteArg from = envd::splitRemote(src);
  envd::RemoteArg to = envd::splitRemote(dst);
  // Equal flags cover both wrong cases at once: two local paths and two remote ones.
  if (from.remote == to.remote) return core::Error("exactly one of SRC and DST must be on a computer (name:path or :path)");
  const envd::RemoteArg& remote = from.remote ? from : to;

  // Always through the service: a copy neither uses nor changes what other
  // commands remember.
  auto picked = pick(st, remote.name);
  if (!picked.ok()) return picked.error();
  if (!picked->Running())
    return core::Error(
        core::format("%s is stopped; wake it with `velmorane start %s`", picked->Name(), picked->Name()));
  auto computer = withToken(st, *picked);
  if (!computer.ok()) return computer.error();

  std::unique_ptr<ui::Progress> shown = ui::progressOnStderr(json);
  envd::Progress progress = [&](uint64_t done, uint64_t total) { shown->update(done, total); };
  core::Error err;
  if (tree)
    err = from.remote ? downloadTree(*computer, from.path, dst, progress) : uploadTree(*computer, src, to.path, progress);
  else
    err = from.remote ? envd::download(*computer, from.path, dst, progress) : envd::upload(*computer, src, to.path, progress);
  // Runs on failure too, so the progress line is ended before the error goes back.
  shown->finish();
  return err;
}

}  // namespace computers
