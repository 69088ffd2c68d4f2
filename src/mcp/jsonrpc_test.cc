/*
 * Checks the line splitter, the message parser and the reply builders on literal input. The
 * splitter tests feed one stream in several pieces and collect the callbacks in Seen; the parser
 * tests look at kind, code and id; the last test parses the built lines back. The tests share no
 * state.
 */
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

struct Seen {
  std::vector<std::string> lines;
  int tooLong = 0;
  // The callback holds this, so the Seen must outlive it. Lines are copied because the view points
  // into the splitter's buffer, which is cleared after the call.
  LineSplitter::Each each() {
    return [this](std::string_view l, bool big) {
      if (big) ++tooLong;
      else lines.emplace_back(l);
    };
  }
};

TEST(LineSplitter, CutsLinesAcrossPiecesAndDropsCarriageReturns) {
  LineSplitter s(100);
  Seen seen;
  s.feed("{\"a\":1}\r\n{\"b\"", seen.each());
  s.feed(":2}\n\n{\"c\":3}", seen.each());
  s.finish(seen.each());
  // The two line feeds in a row give the empty line; the last line has no line feed and comes from
  // finish.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}"}));
}

TEST(LineSplitter, ALongLineIsReportedOnceAndItsRestSkipped) {
  LineSplitter s(8);
  Seen seen;
  s.feed("123456", seen.each());
  // 6 + 9 = 15 bytes against a limit of 8, so the report comes before a line feed is seen.
  s.feed("789012345", seen.each());  // past the limit here
  s.feed(std::string(1000, 'x'), seen.each());
  s.feed("yyy\nok\n", seen.each());
  EXPECT_EQ(seen.tooLong, 1);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"ok"}));
}

TEST(ParseMessage, Kinds) {
  Message r = parseMessage(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
  EXPECT_EQ(r.kind, Message::Kind::request);
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.method, "ping");
  Message n = parseMessage(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(n.kind, Message::Kind::notification);
  Message s = parseMessage(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"exec"}})");
  EXPECT_EQ(s.id, "x");
  EXPECT_EQ(s.params["name"], "exec");
  EXPECT_EQ(parseMessage(R"({"jsonrpc":"2.0","id":1,"result":{}})").kind, Message::Kind::response);
}

TEST(ParseMessage, BadInputGetsTheProtocolsError) {
  struct Case {
    std::string line;
    int code;
    nlohmann::ordered_json id;
  };
  // 100 levels against the parser's 64. The brackets balance, so without the depth check this
  // would count as a batch and give invalidRequest.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  for (const Case& c : std::vector<Case>{
           {"not json", parseError, nullptr},
           {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"} trailing", parseError, nullptr},
           {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\xfe\"}", parseError, nullptr},  // invalid UTF-8
           {deep, parseError, nullptr},
           {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", invalidRequest, nullptr},
           {"42", invalidRequest, nullptr},
           {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", invalidRequest, nullptr},
           {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", invalidRequest, nullptr},
           {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", invalidRequest, 3},
           {R"({"jsonrpc":"2.0","id":3})", invalidRequest, 3},
           {R"({"jsonrpc":"2.0","id":3,"method":5})", invalidRequest, 3},
           {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[1]})", invalidParams, 3},
       }) {
    Message m = parseMessage(c.line);
    EXPECT_EQ(m.kind, Message::Kind::invalid) << c.line;
    EXPECT_EQ(m.code, c.code) << c.line;
    // null where the line did not parse, was no object or had a bad id; 3 where the fault came
    // after the id was read.
    EXPECT_EQ(m.id, c.id) << c.line;
  }
}

TEST(Lines, RepliesAreOneCompactLineOfValidUTF8) {
  std::string r = resultLine(1, {{"text", "a\nb\xff"}});
  EXPECT_EQ(r.find('\n'), std::string::npos);
  auto back = nlohmann::json::parse(r);
  // The invalid byte comes back as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(back["result"]["text"], "a\nb\xEF\xBF\xBD");
  EXPECT_EQ(nlohmann::json::parse(errorLine(nullptr, parseError, "bad"))["error"]["code"], -32700);
  EXPECT_TRUE(nlohmann::json::parse(errorLine(nullptr, parseError, "bad"))["id"].is_null());
}

}  // namespace
}  // namespace mcp
