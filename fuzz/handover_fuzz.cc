// Feeds arbitrary output, cut into arbitrary writes, through the handover and
// checks that what reaches the terminal plus the caught sequences plus what
// is held back is exactly the input, in order, and that holding stays bounded.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/handover.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "handover_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  core::StringWriter screen;
  struct Caught {
    size_t at;  // screen length when it was caught
    std::string url;
  };
  std::vector<Caught> caught;
  shell::Handover h(screen, [&](const std::string& url) { caught.push_back({screen.out.size(), url}); });

  std::string fed;
  while (in.remaining_bytes() > 0) {
    // Mostly small writes, so sequences get split; now and then a long one
    // that can run past the length limit.
    size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 16)
                                : in.ConsumeIntegralInRange<size_t>(0, 3 * shell::maxOpenURLLength);
    std::string chunk = in.ConsumeBytesAsString(n);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) chunk.append(shell::maxOpenURLLength + 1, 'x');
    fed += chunk;
    if (h.write(chunk)) fail("write failed on a memory writer");
    if (h.held().size() > shell::openURLMarker.size() + shell::maxOpenURLLength) fail("held too much");
  }

  std::string rebuilt;
  size_t from = 0;
  for (const Caught& c : caught) {
    if (c.url.find(shell::openURLEnd) != std::string::npos) fail("URL holds its terminator");
    rebuilt.append(screen.out, from, c.at - from);
    rebuilt += shell::openURLSequence(c.url);
    from = c.at;
  }
  rebuilt.append(screen.out, from);
  rebuilt.append(h.held());
  if (rebuilt != fed) fail("bytes lost, added or reordered");
  return 0;
}
