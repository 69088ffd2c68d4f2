#pragma once
// Local echo prediction for the interactive shell. Over a slow link each
// typed character waits a round trip before its echo shows; once the remote
// side has been seen echoing keys one for one, printable keys are drawn
// locally as they are typed, and the drawing is erased and redrawn around
// every chunk of real output. It keeps out of the way after control keys,
// when output is not the echo, inside full-screen programs and when no echo
// came for a while.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/writer.h"

namespace shell {

class Predictor : public core::Writer {
 public:
  static constexpr std::chrono::milliseconds tickPeriod{250};
  static constexpr std::chrono::milliseconds forgetAfter{1500};

  // Draws on out (the terminal); time comes from clock.
  explicit Predictor(core::Writer& out, core::Clock& clock = core::realClock());
  // Stops the expiry ticker if it runs.
  ~Predictor() override;
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // Every chunk read from the keyboard, before it is sent.
  void key(std::string_view bytes);
  // Real output from the remote terminal.
  core::Error write(std::string_view data) override;

  // The connection is gone: what is drawn comes off the screen, and keys
  // typed so far will not be echoed as typed (they are sent later, in a
  // batch), so nothing is drawn until an echo confirms again.
  void forget();

  // One tick of expiry: withdraws a drawing left unechoed for too long.
  void tick();
  // Runs tick() every tickPeriod on a thread of its own until stopExpiry()
  // or destruction, which wake it at once and join it.
  void startExpiry();
  void stopExpiry();

 private:
  // All of these run with mu_ held.
  void hide();
  void draw(std::string_view bytes);
  void noteScreen(std::string_view data);
  size_t echoed(std::string_view data) const;
  void consumeEcho(size_t matched, size_t length);
  bool drawing() const { return confirmed_ && !alt_; }
  void expire();

  std::mutex mu_;
  core::Writer& out_;
  core::Clock& clock_;
  std::string pending_;  // typed, printable, not yet echoed; oldest first
  size_t stretch_ = 0;   // leading pending bytes typed before the last control key
  size_t shown_ = 0;     // predicted characters on screen now
  bool confirmed_ = false;
  bool alt_ = false;
  core::Time lastKey_{};

  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread ticker_;
};

// Prediction is on unless VELMORANE_PREDICT is exactly "0".
bool predictionWanted();

// A predictor drawing on out, or null when prediction is turned off; output
// then goes straight to out.
std::unique_ptr<Predictor> makePredictor(core::Writer& out, core::Clock& clock = core::realClock());

}  // namespace shell
