/*
 * Exercises the parser from words to encoded request, with no computer involved. One table pairs
 * accepted command lines with the exact JSON they become, and another lists lines that must all
 * give the usage error. Two further tests cover a screenshot's path, which stays on this machine,
 * and the text limit, which counts code points and not bytes.
 */
#include "desktop/parse.h"

#include <gtest/gtest.h>

namespace desktop {
namespace {

using Args = std::vector<std::string>;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

TEST(ParseDesktop, EachActionBecomesItsRequest) {
  // Expected keys are in sorted order because Request is a map: height comes before width although
  // the width is typed first.
  struct Case {
    Args args;
    std::string action;
    std::string json;  // the request as sent; empty for actions that send none of their own
  } cases[] = {
      {{"box"}, "open", R"({"action":"open"})"},
      {{"box", "url"}, "url", R"({"action":"url"})"},
      {{"box", "start"}, "start", R"({"action":"start"})"},
      {{"box", "start", "1280", "800"}, "start", R"({"action":"start","height":800,"width":1280})"},
      {{"box", "start", "320", "240"}, "start", R"({"action":"start","height":240,"width":320})"},
      {{"box", "start", "4096", "2160"}, "start", R"({"action":"start","height":2160,"width":4096})"},
      {{"box", "stop"}, "stop", R"({"action":"stop"})"},
      {{"box", "click", "10", "20"}, "click", R"({"action":"click","x":10,"y":20})"},
      {{"box", "click", "0", "32767", "middle"}, "click", R"({"action":"click","button":"middle","x":0,"y":32767})"},
      {{"box", "move", "1", "2"}, "move", R"({"action":"move","x":1,"y":2})"},
      {{"box", "type", "--", "a b"}, "type", R"({"action":"type","text":"a b"})"},
      {{"box", "type", "--", "--"}, "type", R"({"action":"type","text":"--"})"},
      {{"box", "type", "<&>"}, "type", R"({"action":"type","text":"\u003c\u0026\u003e"})"},
      {{"box", "press", "ctrl+shift+t"}, "press", R"({"action":"press","keys":["ctrl","shift","t"]})"},
      {{"box", "press", "ctrl", "shift", "t"}, "press", R"({"action":"press","keys":["ctrl","shift","t"]})"},
      {{"box", "press", "Return"}, "press", R"({"action":"press","keys":["Return"]})"},
      {{"box", "scroll", "-1000"}, "scroll", R"({"action":"scroll","amount":-1000})"},
      {{"box", "scroll", "1000"}, "scroll", R"({"action":"scroll","amount":1000})"},
      {{"box", "launch", "terminal"}, "launch", R"({"action":"launch","app":"terminal"})"},
  };
  for (const auto& c : cases) {
    auto p = parseDesktop(c.args);
    // Stops before p is read as a value; the last word typed identifies the failing row.
    ASSERT_TRUE(p.ok()) << c.args.back() << ": " << p.error().message();
    EXPECT_EQ(p->name, "box");
    EXPECT_EQ(p->action, c.action);
    // Comparing encoded text checks keys, order and value types together: a coordinate must come
    // out as 10, not "10".
    EXPECT_EQ(encodeRequest(p->request), c.json);
    // No row is a screenshot, so none may set a local path.
    EXPECT_EQ(p->localPath, "");
  }
}

TEST(ParseDesktop, ScreenshotKeepsItsPathOutOfTheRequest) {
  // The "--" is dropped, and the path after it is kept although it begins like an option.
  auto p = parseDesktop({"box", "screenshot", "--", "-shot.png"});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->localPath, "-shot.png");
  // The remote path is absent here; screenshot() in command.cc adds it once the file inside the
  // computer has a name.
  EXPECT_EQ(encodeRequest(p->request), R"({"action":"screenshot"})");
}

TEST(ParseDesktop, TextIsCountedInCodePoints) {
  std::string limit = repeat("é", 10000);  // 20000 bytes, 10000 code points
  auto ok = parseDesktop({"box", "type", "--", limit});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->request["text"], limit);
  // One more character makes 10001 code points, just past the limit.
  EXPECT_FALSE(parseDesktop({"box", "type", "--", limit + "x"}).ok());
  // The explicit length keeps the NUL inside; without it the string would end after "a" and be
  // accepted.
  EXPECT_FALSE(parseDesktop({"box", "type", std::string("a\0b", 3)}).ok());
  // A byte that begins no character is one, and is sent as U+FFFD.
  auto odd = parseDesktop({"box", "type", repeat("\xff", 10000)});
  ASSERT_TRUE(odd.ok());
  // The parser stores the raw bytes, and the replacement shows up only in the encoded form, one
  // for each byte.
  EXPECT_EQ(encodeRequest(odd->request), R"({"action":"type","text":")" + repeat("\uFFFD", 10000) + "\"}");
}

TEST(ParseDesktop, WhatDoesNotFitIsTheUsageError) {
  // Several rows sit one step past an accepted limit: 4097 and 239 for start, 32768 for a
  // coordinate, 1001 and -1001 for scroll. In the last row "--" stands where the action belongs,
  // so it is read as an unknown action and not dropped.
  Args bad[] = {
      {},
      {"Box"},
      {"-h"},
      {"box", "help"},
      {"box", "dance"},
      {"box", "remove_screenshot", "/tmp/x"},
      {"box", "open", "now"},
      {"box", "url", "x"},
      {"box", "stop", "now"},
      {"box", "start", "1280"},
      {"box", "start", "4097", "800"},
      {"box", "start", "1280", "239"},
      {"box", "start", "1280", "800", "60"},
      {"box", "start", "12a0", "800"},
      {"box", "screenshot"},
      {"box", "screenshot", ""},
      {"box", "screenshot", "a.png", "b.png"},
      {"box", "click", "10"},
      {"box", "click", "10", "20", "back"},
      {"box", "click", "32768", "0"},
      {"box", "click", "-1", "0"},
      {"box", "click", "", "0"},
      {"box", "click", "99999999999999999999", "0"},
      {"box", "move", "1", "2", "left"},
      {"box", "type"},
      {"box", "type", "a", "b"},
      {"box", "press"},
      {"box", "press", "ctrl+"},
      {"box", "press", "+"},
      {"box", "press", "ctrl", "shift+t"},
      {"box", "press", "ctrl-l"},
      {"box", "press", "a+b+c+d+e+f+g+h+i"},
      {"box", "scroll", "1001"},
      {"box", "scroll", "-1001"},
      {"box", "scroll"},
      {"box", "launch", "editor"},
      {"box", "launch"},
      {"box", "--", "click", "1", "2"},
  };
  for (const auto& args : bad) {
    auto p = parseDesktop(args);
    ASSERT_FALSE(p.ok()) << ::testing::PrintToString(args);
    // Drops the final line feed, as usageError does, so the whole message can be compared.
    EXPECT_EQ(p.error().message(), "usage: " + usageText().substr(0, usageText().size() - 1));
  }
  // The other side of the key limit, since nine keys are refused above.
  EXPECT_TRUE(parseDesktop({"box", "press", "a+b+c+d+e+f+g+h"}).ok()) << "eight keys are allowed";
}

}  // namespace
}  // namespace desktop
