#include "shell/predictor.h"

#include <algorithm>
#include <array>

#include "core/env.h"
#include "core/format.h"

namespace shell {

namespace {

bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

// Private modes that switch to and from the alternate screen.
constexpr std::array<std::string_view, 3> altScreenModes = {"\x1b[?1049", "\x1b[?1047", "\x1b[?47"};

}  // namespace

Predictor::Predictor(core::Writer& out, core::Clock& clock) : out_(out), clock_(clock) {}

Predictor::~Predictor() { stopExpiry(); }

void Predictor::hide() {
  if (shown_ == 0) return;
  // The erase may fail; nothing more can be done about what the screen shows.
  (void)out_.write(core::format("\x1b[%zuD\x1b[K", shown_));
  shown_ = 0;
}

void Predictor::forget() {
  std::lock_guard lock(mu_);
  hide();
  pending_.clear();
  stretch_ = 0;
  confirmed_ = false;
}

void Predictor::draw(std::string_view bytes) {
  if (bytes.empty()) return;
  // Counted only once on screen, so a later erase never eats real output.
  if (!out_.write(bytes)) shown_ += bytes.size();
}

void Predictor::noteScreen(std::string_view data) {
  bool entered = false, left = false;
  for (size_t i = data.find('\x1b'); i != std::string_view::npos; i = data.find('\x1b', i + 1)) {
    std::string_view at = data.substr(i);
    if (at.size() < 3 || at[1] != '[' || at[2] != '?') continue;
    for (std::string_view mode : altScreenModes) {
      if (at.size() > mode.size() && at.starts_with(mode)) {
        char final = at[mode.size()];
        entered |= final == 'h';
        left |= final == 'l';
      }
    }
  }
  // A chunk that enters and leaves ends on the normal screen.
  if (entered) alt_ = true;
  if (left) alt_ = false;
}

size_t Predictor::echoed(std::string_view data) const {
  size_t n = std::min(data.size(), pending_.size());
  return static_cast<size_t>(std::mismatch(data.begin(), data.begin() + n, pending_.begin()).first - data.begin());
}

void Predictor::consumeEcho(size_t matched, size_t length) {
  // Echo of a key typed after the last control key: the remote side echoes.
  if (stretch_ < matched) confirmed_ = true;
  pending_.erase(0, matched);
  stretch_ = stretch_ > matched ? stretch_ - matched : 0;
  // More than echo: whatever is still pending will not come back as typed.
  if (matched < length) {
    pending_.clear();
    stretch_ = 0;
  }
}

void Predictor::key(std::string_view bytes) {
  std::lock_guard lock(mu_);
  lastKey_ = clock_.now();
  size_t start = pending_.size();
  bool draws = drawing();
  for (char c : bytes) {
    if (!printable(c)) {
      draw(draws ? std::string_view(pending_).substr(start) : std::string_view());
      confirmed_ = false;
      stretch_ = pending_.size();
      return;
    }
    pending_ += c;
  }
  if (draws) draw(std::string_view(pending_).substr(start));
}

core::Error Predictor::write(std::string_view data) {
  std::lock_guard lock(mu_);
  hide();
  noteScreen(data);
  consumeEcho(echoed(data), data.size());
  if (core::Error err = out_.write(data)) return err;
  if (!pending_.empty() && drawing()) draw(pending_);
  return {};
}

void Predictor::tick() {
  std::lock_guard lock(mu_);
  if (shown_ > 0 && clock_.now() - lastKey_ > forgetAfter) {
    hide();
    // pending stays: a late echo can still confirm again.
    confirmed_ = false;
  }
}

void Predictor::startExpiry() {
  std::lock_guard lock(mu_);
  if (ticker_.joinable()) return;
  stopping_ = false;
  ticker_ = std::thread([this] { expire(); });
}

void Predictor::expire() {
  std::unique_lock lock(mu_);
  while (!stopSignal_.wait_for(lock, tickPeriod, [this] { return stopping_; })) {
    lock.unlock();
    tick();
    lock.lock();
  }
}

void Predictor::stopExpiry() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

bool predictionWanted() { return core::lookupEnv("VELMORANE_PREDICT").value_or("") != "0"; }

std::unique_ptr<Predictor> makePredictor(core::Writer& out, core::Clock& clock) {
  if (!predictionWanted()) return nullptr;
  return std::make_unique<Predictor>(out, clock);
}

}  // namespace shell
