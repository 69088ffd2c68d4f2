#include "shell/input_pump.h"

namespace shell {

InputPump::InputPump(int in, Key key, Send send) : in_(in), key_(std::move(key)), send_(std::move(send)) {
  reader_ = std::thread([this] { read(); });
  sender_ = std::thread([this] { sendAll(); });
}

InputPump::~InputPump() { stop(); }

void InputPump::read() {
  std::string buf(readSize, '\0');
  for (;;) {
    auto got = in_.read(buf.data(), buf.size());
    if (!got.ok() || *got == 0) break;
    if (!deliver(std::string(buf.data(), *got))) break;
  }
  queue_.close();
}

void InputPump::stop() {
  if (joined_) return;
  in_.stop();
  finish();
}

void InputPump::finish() {
  if (joined_) return;
  joined_ = true;
  reader_.join();
  sender_.join();
}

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
