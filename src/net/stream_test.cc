#include "net/stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "net/test_server.h"

namespace net {
namespace {

// Reads the whole reply body.
std::string drainBody(Stream& s) {
  std::string body;
  for (;;) {
    auto more = s.read(body);
    if (!more.ok() || !more.value()) return body;
  }
}

// A source that hands out text in pieces of at most step bytes, then fails
// with failAt when it is not empty.
BodySource pieces(std::string text, size_t step, core::Error failAt = {}) {
  auto at = std::make_shared<size_t>(0);
  return [text = std::move(text), step, failAt, at](char* buf, size_t cap) -> core::Result<size_t> {
    if (*at == text.size()) {
      if (failAt) return failAt;
      return size_t{0};
    }
    size_t n = std::min({step, cap, text.size() - *at});
    std::copy_n(text.data() + *at, n, buf);
    *at += n;
    return n;
  };
}

TEST(Stream, StreamsARequestBodyChunkedAndGetsWithGET) {
  testing::LoopbackServer srv;
  std::mutex mu;
  std::string seenBody, seenEncoding, seenLength;
  srv.server().Post("/up", [&](const httplib::Request& r, httplib::Response& w, const httplib::ContentReader& read) {
    std::string body;
    read([&](const char* d, size_t n) {
      body.append(d, n);
      return true;
    });
    std::lock_guard<std::mutex> l(mu);
    seenBody = body;
    seenEncoding = r.get_header_value("Transfer-Encoding");
    seenLength = r.get_header_value("Content-Length");
    w.set_content("stored", "text/plain");
  });
  srv.server().Get("/down", [](const httplib::Request& r, httplib::Response& w) {
    w.set_content(r.method + " " + r.get_param_value("path"), "text/plain");
  });
  std::string base = srv.start();
  ASSERT_FALSE(base.empty());

  std::string text;
  for (int i = 0; text.size() < 3'000'000; i++) text += std::to_string(i) + ",";
  StreamRequest up;
  up.url = base + "/up";
  up.bodySource = pieces(text, 70'001);
  auto s = Stream::open(std::move(up));
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_FALSE((*s)->waitHeaders());
  EXPECT_EQ((*s)->status(), 200);
  EXPECT_EQ(drainBody(**s), "stored");
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_TRUE(seenBody == text) << seenBody.size() << " bytes of " << text.size();
    EXPECT_EQ(seenEncoding, "chunked");
    EXPECT_EQ(seenLength, "");
  }

  StreamRequest down;
  down.url = base + "/down?path=a+b";
  down.method = "GET";
  auto g = Stream::open(std::move(down));
  ASSERT_TRUE(g.ok());
  ASSERT_FALSE((*g)->waitHeaders());
  EXPECT_EQ(drainBody(**g), "GET a b");
}

// Opens a GET of url and waits for the reply's head; null on failure.
std::unique_ptr<Stream> openGet(const std::string& url) {
  StreamRequest req;
  req.url = url;
  req.method = "GET";
  auto s = Stream::open(std::move(req));
  if (!s.ok() || (*s)->waitHeaders()) return nullptr;
  return std::move(s.value());
}

TEST(Stream, ALargeBodyComesWholeAndInOrderPulledOrHandedOver) {
  testing::LoopbackServer srv;
  std::string big;
  for (int i = 0; big.size() < (24 << 20); i++) big += std::to_string(i) + "\n";
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& w) { w.set_content(big, "text/plain"); });
  std::string base = srv.start();
  ASSERT_FALSE(base.empty());

  auto s = openGet(base + "/big");
  ASSERT_TRUE(s);
  std::string got, piece;
  size_t largest = 0;
  for (;;) {
    piece.clear();
    auto more = s->read(piece);
    ASSERT_TRUE(more.ok()) << more.error().message();
    if (!more.value()) break;
    largest = std::max(largest, piece.size());
    got += piece;
  }
  EXPECT_TRUE(got == big) << got.size() << " bytes of " << big.size();
  EXPECT_LE(largest, size_t{2} << 20) << "what is held between reads stays small";

  // First pulled in part, the way a reader that looks at the start does,
  // then handed over: nothing is lost or repeated where the two meet.
  s = openGet(base + "/big");
  ASSERT_TRUE(s);
  got.clear();
  auto more = s->read(got);
  ASSERT_TRUE(more.ok() && more.value());
  core::Error err = s->readAll([&](std::string_view block) {
    got.append(block);
    return core::Error();
  });
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(got == big) << got.size() << " bytes of " << big.size();
}

// A sink that fails (a full disk, say) ends the transfer there, with its
// error: the rest of the body is not fetched to be thrown away.
TEST(Stream, AFailingSinkStopsTheTransferWithItsError) {
  std::mutex mu;
  std::condition_variable done;
  std::optional<bool> whole;  // set once the server stops sending
  const size_t total = size_t{256} << 20;
  core::Error full("write out.bin: No space left on device");
  {
    testing::LoopbackServer srv;
    srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& w) {
      w.set_content_provider(total, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string block(1 << 16, 'z');
        bool ok = sink.write(block.data(), std::min(block.size(), total - offset));
        if (!ok || offset + block.size() >= total) {
          std::lock_guard<std::mutex> l(mu);
          whole = ok;
          done.notify_all();
        }
        return ok;
      });
    });
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());

    auto s = openGet(base + "/big");
    ASSERT_TRUE(s);
    size_t taken = 0, callsAfter = 0;
    core::Error err = s->readAll([&](std::string_view block) {
      if (taken >= (size_t{1} << 20)) {
        callsAfter++;
        return full;
      }
      taken += block.size();
      return core::Error();
    });
    EXPECT_TRUE(core::is(err, full)) << err.message();
    EXPECT_EQ(callsAfter, 1u) << "no block after the failure";
    s.reset();
    std::unique_lock<std::mutex> l(mu);
    done.wait_for(l, std::chrono::seconds(10), [&] { return whole.has_value(); });
  }
  std::lock_guard<std::mutex> l(mu);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(*whole) << "the server was made to send the whole body";
}

TEST(Stream, AFailingBodySourceAbortsTheRequestWithItsError) {
  std::mutex mu;
  std::condition_variable done;
  std::optional<bool> whole;  // set once the server has read the body
  core::Error diskFault("read notes.txt: input/output error");
  {
    testing::LoopbackServer srv;
    srv.server().Post("/up", [&](const httplib::Request&, httplib::Response& w, const httplib::ContentReader& read) {
      bool all = read([](const char*, size_t) { return true; });
      std::lock_guard<std::mutex> l(mu);
      whole = all;
      done.notify_all();
      w.set_content("stored", "text/plain");
    });
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());

    StreamRequest up;
    up.url = base + "/up";
    up.bodySource = pieces(std::string(200'000, 'x'), 65'536, diskFault);
    auto s = Stream::open(std::move(up));
    ASSERT_TRUE(s.ok());
    core::Error err = (*s)->waitHeaders();
    EXPECT_TRUE(core::is(err, diskFault)) << err.message();
    s->reset();  // closes the connection: the server's read ends
    std::unique_lock<std::mutex> l(mu);
    done.wait_for(l, std::chrono::seconds(5), [&] { return whole.has_value(); });
  }
  std::lock_guard<std::mutex> l(mu);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(*whole) << "the server must not take a short body for a whole one";
}

// A peer that goes silent, before its answer or in the middle of a body,
// fails the request once the quiet limit has passed, with the request's own
// words; the caller's time in its sink is not the peer's silence.
TEST(Stream, AQuietPeerFailsTheRequestButASlowSinkDoesNot) {
  using namespace std::chrono_literals;
  auto quietGet = [](const std::string& url) {
    StreamRequest req;
    req.url = url;
    req.method = "GET";
    req.quietLimit = 300ms;
    req.quietError = "nothing heard for a while";
    return Stream::open(std::move(req));
  };
  auto isQuiet = [](const core::Error& e) {
    const auto* f = core::as<TransferFailure>(e);
    return e.message() == "nothing heard for a while" && f && f->quiet;
  };

  {
    testing::RawServer silent;  // takes the connection, never answers
    auto started = std::chrono::steady_clock::now();
    auto s = quietGet(silent.url() + "/files");
    ASSERT_TRUE(s.ok());
    core::Error err = (*s)->waitHeaders();
    EXPECT_TRUE(isQuiet(err)) << err.message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    testing::RawServer stalls;  // half a body, then silence with the connection open
    stalls.answerOnce("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst half", true);
    auto s = quietGet(stalls.url() + "/files");
    ASSERT_TRUE(s.ok());
    ASSERT_FALSE((*s)->waitHeaders());
    std::string got;
    core::Error err = (*s)->readAll([&](std::string_view block) {
      got.append(block);
      return core::Error();
    });
    EXPECT_EQ(got, "first half");
    EXPECT_TRUE(isQuiet(err)) << err.message();
    s->reset();  // the held connection closes, and the server's thread ends
  }
  {
    testing::LoopbackServer srv;
    srv.server().Get("/big", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(std::string(4 << 20, 'x'), "application/octet-stream");
    });
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    auto s = quietGet(base + "/big");
    ASSERT_TRUE(s.ok());
    ASSERT_FALSE((*s)->waitHeaders());
    size_t got = 0;
    bool slept = false;
    core::Error err = (*s)->readAll([&](std::string_view block) {
      // A disk or a pipe that holds the writer up for longer than the limit.
      if (!slept) std::this_thread::sleep_for(800ms);
      slept = true;
      got += block.size();
      return core::Error();
    });
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(got, size_t{4} << 20);
  }
}

// A token read from the state file or a reply must not add a header of its
// own: the request is refused before anything is sent, without showing it.
TEST(Stream, RefusesHeaderValuesThatWouldSplitTheRequest) {
  testing::RawServer l;  // never answers: a request that went out would wait
  for (const std::string& bad : {std::string("ea_tok\r\nX-Injected: yes"), std::string("ea_tok\nX-Injected: yes"),
                                 std::string("ea_tok\0X", 8)}) {
    StreamRequest req;
    req.url = l.url() + "/process.Process/Start?x=secret";
    req.headers = {{"Content-Type", "application/connect+proto"}, {"X-Access-Token", bad}};
    auto s = Stream::open(std::move(req));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "POST " + l.url() + "/process.Process/Start: invalid value for header X-Access-Token");
  }
}

}  // namespace
}  // namespace net
