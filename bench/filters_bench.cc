// Streams 100 MB of shell-like output through the open-URL handover and the
// echo predictor, as the interactive shell chains them, and prints MB/s.
//   filters_bench [megabytes] [chunk bytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/writer.h"
#include "shell/handover.h"
#include "shell/predictor.h"

namespace {

// A mix of what terminals show: coloured listings, compiler and log lines,
// prompts, progress bars redrawn with carriage returns, and now and then an
// open-URL sequence.
std::string sampleOutput(size_t size) {
  std::mt19937 rng(7);
  const char* lines[] = {
      "drwxr-xr-x  5 user user  4096 Mar  3 10:12 \x1b[01;34msrc\x1b[0m\r\n",
      "-rw-r--r--  1 user user 18231 Mar  3 10:12 CMakeLists.txt\r\n",
      "\x1b[01;32muser@computer\x1b[00m:\x1b[01;34m~/project\x1b[00m$ ",
      "src/shell/handover.cc:42:10: warning: unused variable 'n' [-Wunused-variable]\r\n",
      "2026-03-03T10:12:44.120Z INFO  server listening on 0.0.0.0:8080 (workers=4)\r\n",
      "\r[#################             ]  45% 12.3 MB/s eta 0:03",
      "    at Object.<anonymous> (/home/user/app/index.js:17:11)\r\n",
      "\x1b[1m\x1b[31merror\x1b[0m: could not compile `app` due to 2 previous errors\r\n",
      "Get:12 http://deb.example/debian bookworm/main amd64 libc6 amd64 2.36-9 [2,757 kB]\r\n",
  };
  std::string out;
  while (out.size() < size) {
    out += lines[rng() % std::size(lines)];
    if (rng() % 2000 == 0) out += shell::openURLSequence("https://github.com/login/device");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  size_t chunk = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16384;
  const size_t total = megabytes * 1000 * 1000;
  const std::string sample = sampleOutput(4 * 1000 * 1000);

  core::DiscardWriter terminal;
  shell::Predictor predictor(terminal);
  size_t opened = 0;
  shell::Handover handover(predictor, [&](const std::string&) { ++opened; });

  auto start = std::chrono::steady_clock::now();
  size_t sent = 0, at = 0, writes = 0;
  while (sent < total) {
    size_t n = std::min({chunk, total - sent, sample.size() - at});
    // A key typed now and then, so the predictor erases and redraws too.
    if (++writes % 64 == 0) predictor.key("l");
    if (core::Error err = handover.write(std::string_view(sample).substr(at, n))) {
      std::fprintf(stderr, "write: %s\n", err.message().c_str());
      return 1;
    }
    sent += n;
    at = (at + n) % sample.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("handover+predictor: %zu MB in %zu-byte writes, %.3f s, %.0f MB/s (%zu links caught)\n", megabytes,
              chunk, seconds, static_cast<double>(total) / 1e6 / seconds, opened);
  return 0;
}
