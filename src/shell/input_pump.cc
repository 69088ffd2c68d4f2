#include "shell/input_pump.h"

namespace shell {

// The parts that wait on the keyboard are in input_pump_posix.cc and
// input_pump_windows.cc.

InputPump::~InputPump() { stop(); }

bool InputPump::deliver(std::string chunk) {
  if (key_) key_(chunk);
  return chunk.empty() || queue_.push(std::move(chunk));
}

void InputPump::sendAll() {
  bool failed = false;
  std::string batch;
  for (;;) {
    batch.clear();
    if (!queue_.takeBatch(batch)) return;
    // A failed send stops delivery for good; the queue is still emptied so
    // the reader never waits on it.
    if (!failed && send_(batch)) failed = true;
  }
}

}  // namespace shell
