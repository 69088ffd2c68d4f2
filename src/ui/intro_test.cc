#include "ui/intro.h"

#include <gtest/gtest.h>

#include "ui/letters.h"
#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::ConsoleEnv;
using testing::RecordingClock;

const std::string plain = "\nVelmorane 1.2.3 is installed. Run `velmorane` to get started.\n";

// Counts writes, so a test can tell that a frame went out in one piece.
struct CountingWriter : core::Writer {
  core::Error write(std::string_view data) override {
    writes.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes;
};

std::vector<std::string> splitLines(const std::string& frame) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = frame.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(frame.substr(start, nl - start));
  return out;
}

TEST(Intro, PlainMessageWithoutColourRoomOrAnimation) {
  ConsoleEnv env;
  struct Case {
    IntroOptions opts;
    const char* why;
  } cases[] = {
      {{false, 200, false}, "redirected or NO_COLOR"},
      {{true, std::nullopt, false}, "width unknown"},
      {{true, 61, false}, "one column too narrow"},
      {{true, 200, true}, "animations off"},
  };
  for (const Case& c : cases) {
    RecordingClock clock;
    std::mt19937 random(1);
    core::StringWriter out;
    playIntro(out, c.opts, "1.2.3", clock, random);
    EXPECT_EQ(out.out, plain) << c.why;
    EXPECT_TRUE(clock.sleeps.empty()) << c.why;
  }
}

TEST(Intro, AnimationRunsToTheSweepAndEndsWithTheWordAlone) {
  ConsoleEnv env;
  RecordingClock clock;
  std::mt19937 random(7);
  CountingWriter out;
  playIntro(out, {true, 62, false}, "1.2.3", clock, random);

  ASSERT_GE(out.writes.size(), 4u);
  EXPECT_EQ(out.writes.front(), "\n\033[?25l");
  EXPECT_EQ(out.writes.back(), "\033[?25h");
  // Frames are paced by the ticker: one wait of a thirtieth of a second each
  // (the recording clock never lets time pass on its own).
  size_t frames = out.writes.size() - 4;  // hide, last frame, message, show
  EXPECT_EQ(clock.sleeps.size(), frames);
  for (long ms : clock.sleeps) EXPECT_EQ(ms, 33);
  // Every faller lands within about two seconds, and the band then needs
  // about half a second; the whole thing stays under three.
  EXPECT_GT(frames, 15u);
  EXPECT_LT(frames, 90u);

  // Each frame is one write of eleven lines, moving up over the previous one.
  EXPECT_EQ(out.writes[1].rfind("\r\033[2K", 0), 0u);
  EXPECT_EQ(out.writes[2].rfind("\033[11A\r\033[2K", 0), 0u);
  EXPECT_EQ(splitLines(out.writes[2]).size(), 11u);

  // The final picture: only the word, on lines 8 to 10, in the gradient.
  std::vector<std::string> last = splitLines(out.writes[out.writes.size() - 3]);
  ASSERT_EQ(last.size(), 11u);
  std::string blank = "\r\033[2K  " + std::string(58, ' ');
  for (int i = 0; i < 11; i++) {
    std::string line = i == 0 ? last[i].substr(std::string("\033[11A").size()) : last[i];
    if (i < 7 || i == 10)
      EXPECT_EQ(line, blank) << "line " << i + 1;
    else
      EXPECT_NE(line, blank) << "line " << i + 1;
  }
  std::string word = last[7] + last[8] + last[9];
  EXPECT_EQ(word.find("\033[38;5;61m"), std::string::npos) << "a particle is left";
  EXPECT_EQ(word.find("\033[38;5;189m"), std::string::npos) << "the band is left";
  EXPECT_NE(word.find("\033[38;5;147m"), std::string::npos);
  EXPECT_NE(word.find("\033[38;5;63m"), std::string::npos);

  EXPECT_EQ(out.writes[out.writes.size() - 2],
            "\n  \033[38;5;69m✓\033[0m Velmorane 1.2.3 is installed.\n  Run \033[38;5;69mvelmorane\033[0m to get "
            "started.\n\n");
}

TEST(Intro, SceneEndsOnlyAfterEveryLandingAndTheBandPastTheWord) {
  ConsoleEnv env;
  std::mt19937 random(3);
  IntroScene scene(random);
  EXPECT_EQ(scene.width(), 58);
  bool ran = true;
  int steps = 0;
  while ((ran = scene.step())) {
    steps++;
    if (!scene.allLanded()) {
      EXPECT_EQ(scene.sweep(), -10);
    }
    ASSERT_LT(steps, 1000);
  }
  EXPECT_TRUE(scene.allLanded());
  EXPECT_GT(scene.sweep(), 68);
}

TEST(Intro, TrueColour) {
  ConsoleEnv env;
  core::testing::ScopedEnv colorTerm("COLORTERM", "truecolor");
  std::mt19937 random(5);
  IntroScene scene(random);
  while (scene.step()) {
  }
  scene.finish();
  std::string frame = scene.render(true);
  EXPECT_EQ(frame.find("\033[38;5;"), std::string::npos);
  EXPECT_NE(frame.find("\033[38;2;174;191;255m"), std::string::npos);
  EXPECT_EQ(frame.find("\033[11A"), std::string::npos);
}

}  // namespace
}  // namespace ui
