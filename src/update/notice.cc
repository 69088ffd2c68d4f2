#include "update/notice.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/build_config.h"
#include "core/env.h"
#include "core/format.h"
#include "core/leak_check.h"
#include "core/writer.h"
#include "platform/terminal.h"
#include "update/cache.h"
#include "update/newer.h"

namespace update {

using namespace std::chrono_literals;

namespace {

// Room for one result: the task never waits on it, the notice waits a while.
struct Slot {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<Release> value;
};

}  // namespace

bool checkWanted(const std::string& command, bool json, const std::string& running, bool stderrConsole) {
  if (running == "dev" || json || !stderrConsole || core::envSet("VELMORANE_NO_UPDATE_CHECK")) return false;
  for (const char* quiet : {"-h", "-v", "help", "--help", "update", "version", "--update", "--version", "mcp"})
    if (command == quiet) return false;
  return true;
}

Release checkForRelease(core::Clock& clock) {
  // Everything this needs from the program is taken before the request:
  // the process may be ending by the time the request does.
  const std::string path = updateCheckPath();
  const core::Time now = clock.now();
  if (auto cached = readCheck(path); cached && fresh(cached->checked, now)) return cached->release;
  CheckRecord r;
  auto got = latestRelease(kCheckTimeout);
  r.checked = now;
  if (got.ok())
    r.release = got.value();
  else
    r.checked -= 23h;
  writeCheck(path, r);  // a cache that can't be written only means asking again next time
  return r.release;
}

std::string noticeText(const std::string& running, const Release& r) {
  if (!r.minimum.empty() && newer(r.minimum, running))
    return core::format("\n! velmorane %s is no longer supported and may stop working. Update now: velmorane update\n", running);
  if (!r.latest.empty() && newer(r.latest, running))
    return core::format("\nA new version of velmorane is available: %s → %s. Run: velmorane update\n", running,
                        core::visible(r.latest));
  return "";
}

NoticeOp noticeAfter(std::function<Release()> task, std::chrono::milliseconds bound,
                     std::function<void(const Release&)> show) {
  auto slot = std::make_shared<Slot>();
  try {
    // Detached: the process may end while it still waits on the network.
    std::thread([slot, task = std::move(task)] {
      // Its TLS library state is still held when the program exits mid-request.
      core::exemptThreadFromLeakCheck();
      Release r;
      try {
        r = task();
      } catch (...) {
        // No notice is better than a program that dies for one.
      }
      std::lock_guard<std::mutex> lock(slot->mu);
      slot->value = std::move(r);
      slot->ready.notify_one();
    }).detach();
  } catch (...) {
    return [] {};
  }
  return [slot, bound, show = std::move(show)] {
    std::unique_lock<std::mutex> lock(slot->mu);
    if (!slot->ready.wait_for(lock, bound, [&] { return slot->value.has_value(); })) return;
    Release r = *slot->value;
    lock.unlock();
    show(r);
  };
}

NoticeOp updateNotice(const std::string& command, bool json) {
  const std::string running = core::build::version;
  if (!checkWanted(command, json, running, platform::isTerminal(2))) return [] {};
  return noticeAfter([] { return checkForRelease(core::realClock()); }, kNoticeBound,
                     [running](const Release& r) {
                       std::string text = noticeText(running, r);
                       if (!text.empty()) core::writeAll(2, text);
                     });
}

}  // namespace update
