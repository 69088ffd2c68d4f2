// Arbitrary keyboard input must decode without a crash, into no more presses
// than bytes, each well formed.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto presses = ui::parseKeys(bytes);
  if (presses.size() > size) std::abort();
  for (const ui::press& p : presses) {
    if (p.k < ui::keyUp || p.k > ui::keyChar) std::abort();
    bool printable = p.c >= 0x20 && p.c <= 0x7e;
    if ((p.k == ui::keyChar) != printable) {
      std::fprintf(stderr, "keys_fuzz: key %d with character %d\n", p.k, p.c);
      std::abort();
    }
  }
  return 0;
}
