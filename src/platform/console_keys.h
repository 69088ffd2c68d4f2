#pragma once
// A Windows console reports the keyboard as key records: a virtual-key code,
// the character typed (if any) and the modifiers held. Programs inside a
// computer expect the bytes a VT terminal sends, so records are turned into
// those here. Pure, so it is tested on every platform.
#include <cstdint>
#include <string>

namespace platform {

// One key record, with the fields and flag values the console uses.
struct ConsoleKey {
  bool down = true;
  std::uint16_t repeat = 1;
  std::uint16_t vk = 0;     // virtual-key code
  char16_t ch = 0;          // UTF-16 unit typed, 0 for none
  std::uint32_t state = 0;  // control key state

  // Control key state flags.
  static constexpr std::uint32_t rightAlt = 0x01, leftAlt = 0x02, rightCtrl = 0x04, leftCtrl = 0x08,
                                 shift = 0x10;
};

// Turns key records into bytes one at a time; keeps the first half of a
// character outside the basic plane until its second half comes.
class ConsoleKeyDecoder {
 public:
  std::string feed(const ConsoleKey& key);

 private:
  char16_t high_ = 0;
};

// The bytes that Ctrl-C is as a key: what a console that reports it as an
// event, not a record, is to deliver instead while input is raw.
inline constexpr char ctrlC = '\x03';

}  // namespace platform
