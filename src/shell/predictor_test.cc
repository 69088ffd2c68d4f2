/*
 * Checks the predictor byte for byte against a terminal that records its output and a clock that
 * moves only when told. Each test types with key(), plays the remote side with write() and drains
 * the screen with take(), so an expectation covers just what was drawn since the previous drain.
 * Many tests begin with confirm(), because the predictor draws nothing until an echo has matched a
 * typed key.
 */
#include "shell/predictor.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

namespace shell {
namespace {

using namespace std::chrono_literals;

// The count is atomic because the expiry thread reads now() through tick().
class FakeClock : public core::Clock {
 public:
  core::Time now() override { return core::Time(core::Duration(ns_.load())); }
  void sleep(core::Duration d) override { advance(d); }
  void advance(core::Duration d) { ns_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
};

// Records what reaches the terminal; can be told to fail, and wakes waiters.
class Screen : public core::Writer {
 public:
  core::Error write(std::string_view data) override {
    std::lock_guard lock(mu);
    // Returns before recording, so a failed write leaves nothing on the screen, which is what the
    // predictor must assume too.
    if (fail) return core::Error("write: broken pipe");
    out.append(data);
    changed.notify_all();
    return {};
  }
  // Everything drawn since the last call.
  std::string take() {
    std::lock_guard lock(mu);
    return std::exchange(out, {});
  }
  std::mutex mu;
  std::condition_variable changed;
  std::string out;
  bool fail = false;
};

// The exact bytes hide() writes for n shown characters: cursor left n, then clear to the end of
// the line. It is for n above zero, since hide() writes nothing when nothing is shown.
std::string erase(int n) { return "\x1b[" + std::to_string(n) + "D\x1b[K"; }

class PredictorTest : public ::testing::Test {
 protected:
  // Typing one key and seeing it echoed confirms the predictor.
  void confirm() {
    p.key("q");
    ASSERT_FALSE(p.write("q"));
    screen.take();
  }
  FakeClock clock;
  Screen screen;
  // Declared after the clock and screen it refers to, so it is destroyed first and its thread is
  // joined while both still exist.
  Predictor p{screen, clock};
};

TEST_F(PredictorTest, FirstEchoConfirmsThenKeysAreDrawnAtOnce) {
  p.key("l");
  p.key("s");
  EXPECT_EQ(screen.take(), "");
  ASSERT_FALSE(p.write("l"));
  EXPECT_EQ(screen.take(), "ls");  // real l, then s drawn after it
  p.key(" ");
  EXPECT_EQ(screen.take(), " ");
  ASSERT_FALSE(p.write("s"));
  // Both "s" and the space were on screen, hence erase(2); the real "s" takes one off the pending
  // keys and the space is drawn again.
  EXPECT_EQ(screen.take(), erase(2) + "s" + " ");
}

TEST_F(PredictorTest, EchoErasesAndRedrawsOnlyTheUnechoedRest) {
  confirm();
  p.key("a");
  p.key("b");
  EXPECT_EQ(screen.take(), "ab");
  ASSERT_FALSE(p.write("a"));
  EXPECT_EQ(screen.take(), erase(2) + "a" + "b");
  ASSERT_FALSE(p.write("b"));
  EXPECT_EQ(screen.take(), erase(1) + "b");
}

TEST_F(PredictorTest, ForgettingErasesTheDrawingAndWaitsForANewConfirmation) {
  confirm();
  p.key("ab");
  screen.take();
  p.forget();
  EXPECT_EQ(screen.take(), erase(2));
  // The keys arrive later in one batch; their echo confirms nothing.
  ASSERT_FALSE(p.write("ab"));
  p.key("c");
  EXPECT_EQ(screen.take(), "ab");
  ASSERT_FALSE(p.write("c"));
  p.key("d");
  EXPECT_EQ(screen.take(), "cd") << "an echo of a key typed since confirms again";
}

TEST_F(PredictorTest, PastedChunkIsDrawnInOneWrite) {
  confirm();
  p.key("echo hi");
  EXPECT_EQ(screen.take(), "echo hi");
  ASSERT_FALSE(p.write("echo"));
  // All 7 predicted characters are erased, 4 match the echo, and the remaining " hi" is redrawn
  // after it.
  EXPECT_EQ(screen.take(), erase(7) + "echo" + " hi");
}

TEST_F(PredictorTest, EmptyWriteErasesAndRedraws) {
  confirm();
  p.key("ab");
  screen.take();
  // Zero bytes matched out of zero is not a mismatch, so the pending keys survive.
  ASSERT_FALSE(p.write(""));
  EXPECT_EQ(screen.take(), erase(2) + "ab");
}

TEST_F(PredictorTest, OutputOtherThanEchoDropsThePrediction) {
  confirm();
  p.key("ab");
  screen.take();
  // "a" matches but "X" does not: one match in two bytes, so the pending "b" is dropped as well.
  ASSERT_FALSE(p.write("aX"));
  EXPECT_EQ(screen.take(), erase(2) + "aX");
  // Still confirmed: the next key is drawn, alone.
  p.key("c");
  EXPECT_EQ(screen.take(), "c");
}

TEST_F(PredictorTest, EnterStopsDrawingUntilALaterKeyIsEchoed) {
  confirm();
  p.key("ls");
  EXPECT_EQ(screen.take(), "ls");
  // Enter is not printable: it ends confirmation and marks both pending keys as typed before a
  // control key, so their echo below cannot confirm.
  p.key("\r");
  EXPECT_EQ(screen.take(), "");
  ASSERT_FALSE(p.write("ls\r\nfile\r\n$ "));
  EXPECT_EQ(screen.take(), erase(2) + "ls\r\nfile\r\n$ ");
  p.key("a");
  EXPECT_EQ(screen.take(), "");
  ASSERT_FALSE(p.write("a"));
  EXPECT_EQ(screen.take(), "a");
  p.key("b");
  EXPECT_EQ(screen.take(), "b");
}

TEST_F(PredictorTest, EchoOfKeysTypedBeforeAControlKeyDoesNotConfirm) {
  p.key("xy");
  p.key("\t");  // completion may echo anything; x and y prove nothing
  ASSERT_FALSE(p.write("x"));
  ASSERT_FALSE(p.write("y"));
  p.key("z");
  EXPECT_EQ(screen.take(), "xy");
  // The echoes of x and y have used up the two keys typed before the tab, so this one belongs to a
  // later key and confirms.
  ASSERT_FALSE(p.write("z"));
  p.key("w");
  EXPECT_EQ(screen.take(), "zw");
}

TEST_F(PredictorTest, KeysDrawnBeforeAControlByteInTheSameChunkStayShown) {
  confirm();
  // 0x7f lies just past the printable range, so "ab" is drawn before the control byte switches
  // drawing off.
  p.key("ab\x7f");
  EXPECT_EQ(screen.take(), "ab");
  p.key("c");
  EXPECT_EQ(screen.take(), "");
  ASSERT_FALSE(p.write("\b \b"));
  EXPECT_EQ(screen.take(), erase(2) + "\b \b");
}

TEST_F(PredictorTest, BytesAfterAnEscapeInAChunkAreNotRecorded) {
  p.key("x\x1b[A");
  p.key("q");
  // Only x and q are pending, x before the escape: the echo "xq" confirms.
  ASSERT_FALSE(p.write("xq"));
  p.key("r");
  EXPECT_EQ(screen.take(), "xqr");
}

TEST_F(PredictorTest, NonASCIIKeysAreControlBytes) {
  confirm();
  p.key("\xc3\xa9");
  p.key("e");
  EXPECT_EQ(screen.take(), "");
}

TEST_F(PredictorTest, NothingIsDrawnOnTheAlternateScreen) {
  for (std::string mode : {"1049", "1047", "47"}) {
    SCOPED_TRACE(mode);
    // These hide the fixture's members, so each mode starts with an unconfirmed predictor and an
    // empty screen.
    FakeClock clock;
    Screen screen;
    Predictor p(screen, clock);
    p.key("q");
    ASSERT_FALSE(p.write("q"));
    p.key("a");
    EXPECT_EQ(screen.take(), "qa");
    ASSERT_FALSE(p.write("\x1b[?" + mode + "h\x1b[H"));
    EXPECT_EQ(screen.take(), erase(1) + "\x1b[?" + mode + "h\x1b[H");
    p.key("j");
    // An empty write redraws pending keys whenever drawing is allowed, so this would show "j" if
    // the alternate screen were not noticed.
    ASSERT_FALSE(p.write(""));
    ASSERT_FALSE(p.write("j"));
    EXPECT_EQ(screen.take(), "j");
    ASSERT_FALSE(p.write("\x1b[?" + mode + "l"));
    screen.take();
    // Confirmation survived the full-screen program.
    p.key("k");
    EXPECT_EQ(screen.take(), "k");
  }
}

TEST_F(PredictorTest, AChunkThatEntersAndLeavesEndsOnTheNormalScreen) {
  confirm();
  ASSERT_FALSE(p.write("\x1b[?1049lx\x1b[?1049h"));
  p.key("a");
  EXPECT_EQ(screen.take(), "\x1b[?1049lx\x1b[?1049ha");
}

TEST_F(PredictorTest, UnechoedDrawingIsWithdrawnAfterAPause) {
  confirm();
  p.key("ab");
  screen.take();
  // Exactly forgetAfter is not yet too long, as the comparison is strict; one more millisecond
  // withdraws the drawing.
  clock.advance(Predictor::forgetAfter);
  p.tick();
  EXPECT_EQ(screen.take(), "");
  clock.advance(1ms);
  p.tick();
  EXPECT_EQ(screen.take(), erase(2));
  p.tick();
  EXPECT_EQ(screen.take(), "");
  p.key("c");
  EXPECT_EQ(screen.take(), "");
  // The keys are still pending, so their late echo confirms again.
  ASSERT_FALSE(p.write("abc"));
  p.key("d");
  EXPECT_EQ(screen.take(), "abcd");
}

TEST_F(PredictorTest, FailingTerminalLeavesItUsable) {
  confirm();
  p.key("a");
  screen.take();
  screen.fail = true;
  // The echo is consumed before the terminal write is tried, so "a" is no longer pending even
  // though the write fails.
  core::Error err = p.write("a");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write: broken pipe");
  p.key("b");  // the drawing fails too: nothing is on screen to erase later
  screen.fail = false;
  ASSERT_FALSE(p.write("x"));
  EXPECT_EQ(screen.take(), "x");
  p.key("c");
  EXPECT_EQ(screen.take(), "c");
  ASSERT_FALSE(p.write("c"));
  EXPECT_EQ(screen.take(), erase(1) + "c");
}

TEST_F(PredictorTest, ExpiryTickerWithdrawsOnItsOwnAndStopsAtOnce) {
  confirm();
  p.key("a");
  screen.take();
  // Already past the 1.5 s limit, so the first tick of the thread withdraws the drawing.
  clock.advance(2s);
  p.startExpiry();
  {
    std::unique_lock lock(screen.mu);
    // Waiting releases the screen's lock, which the expiry thread needs to write its erase; the
    // predicate also covers an erase that came before the wait.
    ASSERT_TRUE(screen.changed.wait_for(lock, 10s, [&] { return !screen.out.empty(); }));
    EXPECT_EQ(screen.out, erase(1));
  }
  auto before = std::chrono::steady_clock::now();
  p.stopExpiry();
  // Finishing in less than one period shows that stopping wakes the thread instead of waiting out
  // its tick.
  EXPECT_LT(std::chrono::steady_clock::now() - before, Predictor::tickPeriod);
}

TEST(MakePredictor, OnlyExactlyZeroTurnsPredictionOff) {
  core::StringWriter out;
  // A null value stands for the variable being unset, which counts like an empty one.
  for (auto [value, wanted] : std::initializer_list<std::pair<const char*, bool>>{
           {"0", false}, {"", true}, {"1", true}, {"00", true}, {nullptr, true}}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value)
      setenv("VELMORANE_PREDICT", value, 1);
    else
      unsetenv("VELMORANE_PREDICT");
    EXPECT_EQ(makePredictor(out) != nullptr, wanted);
  }
  unsetenv("VELMORANE_PREDICT");
}

}  // namespace
}  // namespace shell
