// How typing reaches a computer: SendInput requests for a 100 KB paste, and
// the delay between a key being read and its request leaving, against a
// local service this benchmark starts for itself.
//   typing_bench [paste kilobytes] [idle keys]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "api/computer.h"
#include "core/json.h"
#include "envd/process_client.h"
#include "envd/vm.h"
#include "harness.h"
#include "shell/input_pump.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects the process's terminal output on a thread of its own.
struct Output {
  // Guards text and ended: the reader thread writes them, main looks at them through waitFor.
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool ended = false;

  // Gives up after 60 seconds, or as soon as the output has ended. The second search, made with
  // the lock still held, tells a found string from an ended stream. All text so far is searched,
  // so a marker that arrived before the call counts too.
  bool waitFor(const std::string& s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return text.find(s) != std::string::npos || ended; }) &&
           text.find(s) != std::string::npos;
  }
};

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper middle:
// four values give index 2, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t pasteKB = argc > 1 ? std::stoul(argv[1]) : 100;
  int keys = argc > 2 ? std::stoi(argv[2]) : 200;

  e2e::Cloud service;
  setenv("VELMORANE_SANDBOX_URL", service.url("VELMORANE_SANDBOX_URL").c_str(), 1);
  httplib::Client apiClient(service.url("VELMORANE_API_URL"));
  std::string device(64, '0');
  std::mt19937 rng(std::random_device{}());
  for (auto& c : device) c = "0123456789abcdef"[rng() % 16];
  auto anon = apiClient.Post("/v1/anon", {{"X-Velmorane-Device", device}}, "", "application/json");
  if (!anon) return 1;
  std::string key = nlohmann::json::parse(anon->body).at("anonKey");
  auto made = apiClient.Post("/sandboxes", {{"X-API-Key", key}}, R"({"metadata":{"velmorane.name":"bench"}})",
                             "application/json");
  if (!made || made->status != 201) return 1;
  api::Computer computer;
  if (api::decodeComputer(core::parseJSON(made->body).value(), computer)) return 1;

  envd::ProcessClient client = envd::NewProcessClient(envd::vmClient(computer, "user"), envd::sandboxURL());
  process::StartRequest req;
  req.mutable_process()->set_cmd("/bin/bash");
  req.mutable_process()->add_args("-c");
  // READY is echoed only after stty, so nothing is typed while the far terminal still echoes or
  // waits for lines. The first head takes exactly the idle keys and the second the paste, 102400
  // bytes for 100 KB, which wc counts.
  req.mutable_process()->add_args("stty raw -echo; echo READY; head -c " + std::to_string(keys) +
                                  " >/dev/null; echo KEYS-DONE; head -c " + std::to_string(pasteKB * 1024) +
                                  " | wc -c; echo PASTE-DONE");
  req.mutable_pty()->mutable_size()->set_cols(80);
  req.mutable_pty()->mutable_size()->set_rows(24);
  auto started = envd::startProcess(client, req, envd::Starter::shell);
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  uint32_t pid = started.value()->msg().event().start().pid();
  Output out;
  std::thread reader([&] {
    auto& s = *started.value();
    while (s.receive()) {
      std::lock_guard lock(out.mu);
      if (s.msg().event().has_data()) out.text += s.msg().event().data().pty();
      // Leaving without a notify loses nothing, as the lines after the loop wake the waiters.
      if (s.msg().event().has_end()) break;
      out.cv.notify_all();
    }
    std::lock_guard lock(out.mu);
    out.ended = true;
    out.cv.notify_all();
  });
  if (!out.waitFor("READY")) return 1;

  // The keyboard is a terminal in raw mode, as in a shell.
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  termios t{};
  tcgetattr(slave, &t);
  // The letters written below contain no line feed, so a terminal in line mode would never pass
  // them on.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);

  // Held by both callbacks when they touch the times and counters below, and by main while it
  // waits on sentCv.
  std::mutex mu;
  std::condition_variable sentCv;
  Clock::time_point lastRead;
  std::vector<double> readToSend, readToReply;
  size_t sentBytes = 0;
  int requests = 0;
  process::ProcessSelector sel;
  sel.set_pid(pid);
  shell::InputPump pump(
      slave,
      [&](std::string_view) {
        std::lock_guard lock(mu);
        lastRead = Clock::now();
      },
      [&](const std::string& bytes) {
        // Taken before the request is built, so building it counts towards the reply time only.
        Clock::time_point leaving = Clock::now();
        process::SendInputRequest r;
        *r.mutable_process() = sel;
        r.mutable_input()->set_pty(bytes);
        auto sent = client.SendInput(r);
        Clock::time_point back = Clock::now();
        std::lock_guard lock(mu);
        // Tests the count before this request is added: with 200 keys, requests starting at bytes
        // 0 to 199 are sampled and the paste, from byte 200, is not.
        if (sentBytes < static_cast<size_t>(keys)) {
          readToSend.push_back(std::chrono::duration<double, std::micro>(leaving - lastRead).count());
          readToReply.push_back(std::chrono::duration<double, std::micro>(back - lastRead).count());
        }
        // Counted whether or not the call succeeded, so main's wait for this key ends either way.
        sentBytes += bytes.size();
        ++requests;
        sentCv.notify_all();
        return sent.ok() ? core::Error() : sent.error();
      });

  // Idle keys: each typed once the previous one has been delivered.
  for (int i = 0; i < keys; ++i) {
    char c = static_cast<char>('a' + i % 26);
    (void)!write(master, &c, 1);
    std::unique_lock lock(mu);
    // The key with i = 4 waits for a total of 5 bytes. As no other key is written meanwhile,
    // lastRead still belongs to the key being timed.
    sentCv.wait(lock, [&] { return sentBytes == static_cast<size_t>(i + 1); });
  }
  // Shows that the first head has taken its share, so the paste goes to wc.
  if (!out.waitFor("KEYS-DONE")) return 1;
  int keyRequests = requests;

  std::string paste(pasteKB * 1024, 'x');
  for (auto& c : paste) c = static_cast<char>('a' + rng() % 26);
  Clock::time_point pasteStart = Clock::now();
  for (size_t off = 0; off < paste.size();) {
    // May take only part of the paste, so off advances by what was accepted.
    ssize_t n = write(master, paste.data() + off, paste.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Raw on the far side too: wc ends its line with a bare line feed.
  bool whole = out.waitFor("PASTE-DONE") && out.waitFor(std::to_string(pasteKB * 1024) + "\n");
  // PASTE-DONE follows wc's line, so this time includes the far side's counting and the way back,
  // not just the sending.
  double pasteMs = std::chrono::duration<double, std::milli>(Clock::now() - pasteStart).count();
  int pasteRequests = requests - keyRequests;

  std::printf("idle keys: %d in %d requests; key read -> request leaving: median %.1f us; -> reply: median %.1f us\n",
              keys, keyRequests, median(readToSend), median(readToReply));
  std::printf("paste of %zu KB: %d SendInput requests (%.1f KB per request), delivered %s in %.0f ms\n", pasteKB,
              pasteRequests, pasteRequests ? static_cast<double>(pasteKB) / pasteRequests : 0.0,
              whole ? "whole" : "INCOMPLETE", pasteMs);
  close(master);
  // The slave stays open until the pump has stopped, because the pump was given that descriptor.
  pump.stop();
  close(slave);
  started.value()->close();
  reader.join();
  return whole ? 0 : 1;
}
