#include "platform/interrupt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interrupt_registry.h"

namespace platform {

namespace {

struct Hooks {
  std::function<void()> end, stop, resume;
};

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::map<unsigned long long, Hooks> entries;
  unsigned long long next = 1;
  int holds = 0;
  std::atomic<int> waiters{0};
  bool interrupted = false;
  bool ending = false;
  std::thread::id endingThread;
};

Registry& registry() {
  // Never destroyed: clean-ups may be registered and run while the
  // program's statics go.
  static Registry* r = new Registry();
  return *r;
}

// The HoldInterrupts this task has now: its step is finished, registering
// included, before the clean-ups run.
thread_local int heldHere = 0;

// Once the end has begun, every task but the one running the clean-ups
// waits here for the program to end; that one goes on (false), so the
// clean-ups it runs may use what registers a clean-up of its own. A task
// in the middle of a held step goes on as usual (true).
bool waitOutTheEnd(std::unique_lock<std::mutex>& lock) {
  Registry& r = registry();
  if (!r.ending || heldHere > 0) return true;
  if (r.endingThread == std::this_thread::get_id()) return false;
  for (;;) r.cv.wait(lock);
}

void runHooks(std::function<void()> Hooks::*which) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (r.ending) return;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (it->second.*which) (it->second.*which)();
}

}  // namespace

Cleanup::Cleanup(std::function<void()> end, std::function<void()> stop, std::function<void()> resume) {
  set(std::move(end), std::move(stop), std::move(resume));
}

Cleanup::~Cleanup() { clear(); }

void Cleanup::set(std::function<void()> end, std::function<void()> stop, std::function<void()> resume) {
  catchInterrupts();
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (!waitOutTheEnd(lock)) return;
  if (id_) r.entries.erase(id_);
  // A new id keeps the order of registration: this one now runs first.
  id_ = r.next++;
  r.entries[id_] = Hooks{std::move(end), std::move(stop), std::move(resume)};
}

void Cleanup::clear() {
  if (!id_) return;
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (!waitOutTheEnd(lock)) return;
  r.entries.erase(id_);
  id_ = 0;
}

HoldInterrupts::HoldInterrupts() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (waitOutTheEnd(lock)) r.holds++;
  heldHere++;
}

HoldInterrupts::~HoldInterrupts() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  heldHere--;
  if (r.ending && r.endingThread == std::this_thread::get_id()) return;
  r.holds--;
  r.cv.notify_all();
}

void waitForInterrupt() {
  catchInterrupts();
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.waiters++;
  r.cv.wait(lock, [&] { return r.interrupted && !r.ending; });
  r.interrupted = false;
  r.waiters--;
}

namespace interrupts {

bool takenByWaiter() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.waiters == 0) return false;
  r.interrupted = true;
  r.cv.notify_all();
  return true;
}

void endRun(int code) {
  Registry& r = registry();
  std::vector<std::function<void()>> ends;
  {
    std::unique_lock lock(r.mu);
    r.ending = true;
    r.endingThread = std::this_thread::get_id();
    // A task that is making something its clean-up will name gets to
    // finish that step; one stuck there does not hold the end up for long.
    r.cv.wait_for(lock, std::chrono::seconds(2), [&] { return r.holds == 0; });
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
      if (it->second.end) ends.push_back(it->second.end);
  }
  // Without the lock: a clean-up may register one of its own. Every other
  // task that touches the registry now waits, so what these use stays.
  for (auto& end : ends) end();
  quit(code);
}

void runStopHooks() { runHooks(&Hooks::stop); }
void runResumeHooks() { runHooks(&Hooks::resume); }

bool waited() { return registry().waiters.load() > 0; }

bool ending() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.ending;
}

}  // namespace interrupts

}  // namespace platform
