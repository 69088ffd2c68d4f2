#include "shell/forward.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "core/format.h"
#include "envd/vm.h"
#include "net/curl.h"
#include "net/header_check.h"
#include "platform/file_io.h"
#include "shell/url.h"

namespace shell {

namespace {

// Body bytes held in each direction before the side that produces them waits.
constexpr size_t bufferLimit = size_t{256} << 10;

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalFold(n, name); });
}

// Headers that belong to one connection, not to the message: each side of
// the forwarder frames its own connection.
bool hopByHop(std::string_view name) {
  return oneOf(name, {"Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "TE", "Trailer", "Upgrade"});
}

// Names listed in a Connection header are hop-by-hop too.
bool listedInConnection(const httplib::Headers& headers, std::string_view name) {
  auto [from, to] = headers.equal_range("Connection");
  for (auto it = from; it != to; ++it) {
    std::string_view v = it->second;
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view token = v.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (equalFold(token, name)) return true;
      v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<size_t> contentLength(std::string_view v) {
  v = trim(v);
  size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// Where every request of one forwarder goes, and what routes it there.
struct Target {
  std::string origin;  // scheme://host[:port] of the computer proxy
  std::string path;    // the proxy URL's own path
  std::string query;   // and query
  std::string id;
  std::string traffic;
  int port = 0;

  // The proxy URL's path joined with the request's, with one slash between
  // them; the request's query kept, after the proxy's own.
  std::string url(const std::string& requestTarget) const {
    std::string_view t = requestTarget;
    std::string_view q;
    if (size_t at = t.find('?'); at != std::string_view::npos) {
      q = t.substr(at + 1);
      t = t.substr(0, at);
    }
    std::string out = origin;
    bool slashA = !path.empty() && path.back() == '/';
    bool slashB = !t.empty() && t.front() == '/';
    if (slashA && slashB)
      out += path + std::string(t.substr(1));
    else if (!slashA && !slashB)
      out += path + "/" + std::string(t);
    else
      out += path + std::string(t);
    std::string query2 = query;
    if (!q.empty()) query2 += (query2.empty() ? "" : "&") + std::string(q);
    if (!query2.empty()) out += "?" + query2;
    return out;
  }
};

// One forwarded request. A worker thread runs the libcurl transfer to the
// computer proxy; the request body reaches it through `up` (filled by the
// server's thread as the body arrives), the reply comes back through `down`
// (emptied by the reply's content provider as the browser takes it). Both
// are bounded, so neither side is ever buffered whole.
class Exchange {
 public:
  enum class Take { data, end, failed };

  ~Exchange() {
    stop();
    curl_slist_free_all(headerList_);
  }

  // Sets up the transfer for req and starts it.
  bool start(const Target& target, const httplib::Request& req) {
    easy_ = net::newEasy();
    if (!easy_) return false;
    CURL* c = easy_.get();

    for (const auto& [name, value] : req.headers) {
      if (hopByHop(name) || listedInConnection(req.headers, name)) continue;
      // Framing is libcurl's, the host is the proxy's, routing is ours, and
      // the server's notes about the peer are not the client's headers.
      if (oneOf(name, {"Host", "Content-Length", "Expect", "E2b-Sandbox-Id", "E2b-Sandbox-Port",
                       "E2b-Traffic-Access-Token", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}))
        continue;
      // "Name:" would make libcurl drop the header; "Name;" sends it empty.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Keep libcurl from adding headers of its own.
    if (!req.has_header("Accept")) add("Accept:");
    add("Expect:");
    add("E2b-Sandbox-Id: " + target.id);
    add("E2b-Sandbox-Port: " + std::to_string(target.port));
    if (!target.traffic.empty()) add("E2b-Traffic-Access-Token: " + target.traffic);

    url_ = target.url(req.target);
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);

    bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    std::optional<size_t> length;
    if (req.has_header("Content-Length")) length = contentLength(req.get_header_value("Content-Length"));
    hasBody_ = chunked || (length && *length > 0);
    if (hasBody_ || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(c, CURLOPT_READDATA, this);
      curl_off_t size = chunked ? -1 : static_cast<curl_off_t>(length.value_or(0));
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // The progress callback is what lets an abandoned transfer end while
    // the computer is silent.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);

    worker_ = std::thread([this] {
      CURLcode rc = curl_easy_perform(easy_.get());
      std::lock_guard lock(mu_);
      finished_ = true;
      ok_ = rc == CURLE_OK;
      cv_.notify_all();
    });
    return true;
  }

  bool hasBody() const { return hasBody_; }

  // Hands the next piece of the request body on, waiting while the
  // transfer has enough in hand. After the transfer has ended the rest of
  // the body is dropped.
  void put(const char* data, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return up_.size() - upAt_ < bufferLimit || finished_ || abandoned_; });
    if (finished_ || abandoned_) return;
    if (upAt_ == up_.size()) {
      up_.clear();
      upAt_ = 0;
    }
    up_.append(data, n);
    cv_.notify_all();
  }

  void endBody() {
    std::lock_guard lock(mu_);
    upEnd_ = true;
    cv_.notify_all();
  }

  // Waits for the final reply's status and headers; false when the
  // transfer ended without them.
  bool waitHeaders() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return haveHeaders_ || finished_ || abandoned_; });
    return haveHeaders_;
  }
  long status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // The next part of the reply body, as it arrives.
  Take take(std::string& chunk) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !down_.empty() || finished_ || abandoned_; });
    if (!down_.empty()) {
      chunk.swap(down_);
      down_.clear();
      cv_.notify_all();
      return Take::data;
    }
    return finished_ && ok_ ? Take::end : Take::failed;
  }

  // Waits for the transfer to end by itself.
  void finish() {
    if (worker_.joinable()) worker_.join();
  }

  // Ends the transfer: the browser has what it gets, or has gone.
  void stop() {
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
      cv_.notify_all();
    }
    finish();
  }

 private:
  void add(const std::string& line) {
    if (curl_slist* l = curl_slist_append(headerList_, line.c_str())) headerList_ = l;
  }

  // libcurl's callbacks run on the worker thread and never throw.
  static size_t onRead(char* buf, size_t size, size_t n, void* p) noexcept {
    auto* ex = static_cast<Exchange*>(p);
    std::unique_lock lock(ex->mu_);
    ex->cv_.wait(lock, [&] { return ex->upAt_ < ex->up_.size() || ex->upEnd_ || ex->abandoned_; });
    if (ex->abandoned_) return CURL_READFUNC_ABORT;
    size_t k = std::min(size * n, ex->up_.size() - ex->upAt_);
    std::memcpy(buf, ex->up_.data() + ex->upAt_, k);
    ex->upAt_ += k;
    ex->cv_.notify_all();
    return k;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* p) noexcept {
    auto* ex = static_cast<Exchange*>(p);
    std::string_view line = trim(std::string_view(data, size * n));
    std::lock_guard lock(ex->mu_);
    if (ex->haveHeaders_) return size * n;  // trailers are not passed on
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line: an interim reply's headers are forgotten.
      size_t sp = line.find(' ');
      long code = 0;
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        std::from_chars(rest.data(), rest.data() + rest.size(), code);
      }
      ex->status_ = code;
      ex->headers_.clear();
    } else if (line.empty()) {
      if (ex->status_ >= 200) {
        ex->haveHeaders_ = true;
        ex->cv_.notify_all();
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      try {
        ex->headers_.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
      } catch (...) {
        return 0;
      }
    }
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* p) noexcept {
    auto* ex = static_cast<Exchange*>(p);
    std::unique_lock lock(ex->mu_);
    // While the request body is still on its way the reply can't be taken
    // yet (the browser gets it only after its request is in), so waiting
    // here would stall both directions: hold what comes until then.
    ex->cv_.wait(lock, [&] { return ex->down_.size() < bufferLimit || !ex->upEnd_ || ex->abandoned_; });
    if (ex->abandoned_) return 0;
    try {
      ex->down_.append(data, size * n);
    } catch (...) {
      return 0;
    }
    ex->cv_.notify_all();
    return size * n;
  }

  static int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto* ex = static_cast<Exchange*>(p);
    std::lock_guard lock(ex->mu_);
    return ex->abandoned_ ? 1 : 0;
  }

  net::Easy easy_;
  curl_slist* headerList_ = nullptr;
  std::string url_;
  bool hasBody_ = false;
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string up_;
  size_t upAt_ = 0;
  bool upEnd_ = false;
  bool haveHeaders_ = false;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string down_;
  bool finished_ = false;
  bool ok_ = false;
  bool abandoned_ = false;
};

// The library adds headers of its own to a reply that lacks them (a type
// for every body, a zero length for a reply without one, ranges for HEAD).
// What the computer did not send is taken out again just before the reply
// goes out; the handler that forwarded it notes here, on the thread that
// writes the reply, what the computer did send.
struct SentHeaders {
  bool forwarded = false;  // this thread's reply came from the computer
  bool type = false, length = false, ranges = false;
};
thread_local SentHeaders sentByComputer;

void dropAddedHeaders(const httplib::Request&, httplib::Response& res) {
  SentHeaders sent = std::exchange(sentByComputer, SentHeaders{});
  if (!sent.forwarded) return;
  if (!sent.type) res.headers.erase("Content-Type");
  // A reply with a body is framed by its length or by chunks, whichever
  // the library chose; only a length for no body at all is taken out.
  if (!sent.length && !res.has_header("Transfer-Encoding") && res.get_header_value("Content-Length") == "0")
    res.headers.erase("Content-Length");
  if (!sent.ranges) res.headers.erase("Accept-Ranges");
}

bool replyHasNoBody(const httplib::Request& req, long status, const std::optional<size_t>& length) {
  return req.method == "HEAD" || status < 200 || status == 204 || status == 304 || (length && *length == 0);
}

void forward(const Target& target, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader) {
  sentByComputer = SentHeaders{};
  auto ex = std::make_shared<Exchange>();
  bool started = ex->start(target, req);
  if (reader && ex->hasBody()) {
    // Read to the end even when nothing can be sent, so the connection
    // stays in step for its next request.
    bool whole = (*reader)([&](const char* data, size_t n) {
      if (started) ex->put(data, n);
      return true;
    });
    if (!whole) {
      res.status = 400;
      return;  // the browser went away mid-request; ex's end cancels the transfer
    }
  }
  ex->endBody();
  if (!started || !ex->waitHeaders()) {
    res.status = 502;
    return;
  }

  // The reply goes out exactly as the computer encoded it: the local server
  // must not compress it once more because the browser said it takes
  // compressed replies. The request object belongs to the server's
  // connection loop and is not const there.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  res.status = static_cast<int>(ex->status());
  std::string type;
  std::optional<size_t> length;
  SentHeaders sent;
  sent.forwarded = true;
  for (const auto& [name, value] : ex->headers()) {
    if (equalFold(name, "Content-Length")) {
      length = contentLength(value);
      sent.length = true;
    }
    if (equalFold(name, "Content-Type")) {
      if (!sent.type) type = value;
      sent.type = true;
    }
    if (equalFold(name, "Accept-Ranges")) sent.ranges = true;
  }
  sentByComputer = sent;
  bool noBody = replyHasNoBody(req, ex->status(), length);
  for (const auto& [name, value] : ex->headers()) {
    if (hopByHop(name)) continue;
    // The framing and type of a body are set with its content provider.
    if (!noBody && oneOf(name, {"Content-Length", "Content-Type"})) continue;
    res.headers.emplace(name, value);
  }
  if (noBody) {
    ex->finish();
    return;
  }

  auto release = [ex](bool) { ex->stop(); };
  if (length) {
    res.set_content_provider(
        *length, type,
        [ex](size_t, size_t left, httplib::DataSink& sink) {
          std::string chunk;
          if (ex->take(chunk) != Exchange::Take::data) return false;
          if (chunk.size() > left) chunk.resize(left);
          return sink.write(chunk.data(), chunk.size());
        },
        release);
  } else {
    res.set_chunked_content_provider(
        type,
        [ex](size_t, httplib::DataSink& sink) {
          std::string chunk;
          switch (ex->take(chunk)) {
            case Exchange::Take::data:
              return sink.write(chunk.data(), chunk.size());
            case Exchange::Take::end:
              sink.done();
              return true;
            case Exchange::Take::failed:
              break;
          }
          return false;
        },
        release);
  }
  if (!sent.type) res.headers.erase("Content-Type");
}

}  // namespace

core::Error forwardPort(const api::Computer& computer, int port) {
  if (port < 1 || port > 65535) return core::Error(core::format("port %d is busy on this machine", port));
  auto served = serveForward(computer, port, port);
  return served.ok() ? core::Error() : served.error();
}

core::Result<int> serveForward(const api::Computer& computer, int port, int localPort) {
  auto busy = [localPort] { return core::Error(core::format("port %d is busy on this machine", localPort)); };
  if (port < 1 || port > 65535 || localPort < 0 || localPort > 65535) return busy();

  std::string proxy = envd::sandboxURL();
  auto parsed = parseURL(proxy);
  if (!parsed || parsed->host.empty()) return core::Error(core::format("computer proxy URL %s is not valid", core::quote(proxy).c_str()));
  // The id and the traffic token come from the state file or a service
  // reply: neither may bring a header of its own into forwarded requests.
  if (core::Error bad = net::checkHeaders({{"E2b-Sandbox-Id", computer.ID}, {"E2b-Traffic-Access-Token", computer.Traffic}}))
    return bad;
  auto target = std::make_shared<Target>();
  target->origin = parsed->scheme + "://" + parsed->host;
  target->path = parsed->path;
  target->query = parsed->query;
  target->id = computer.ID;
  target->traffic = computer.Traffic;
  target->port = port;

  // Never deleted: it serves until the process ends.
  auto* server = new httplib::Server;
  // Only the address reuse that lets a port be taken again after its last
  // connections closed: the library's default also shares the port with any
  // other listener on it, which would hide that the port is busy.
  server->set_socket_options([](socket_t sock) {
    platform::reuseAddressAlone(static_cast<std::intptr_t>(sock));
  });
  // The browser may be slow to send or to take a reply; the forwarder
  // itself sets no limit that matters.
  server->set_read_timeout(std::chrono::hours(24));
  server->set_write_timeout(std::chrono::hours(24));
  server->set_post_routing_handler(dropAddedHeaders);

  const std::string any = "[\\s\\S]*";
  auto plain = [target](const httplib::Request& req, httplib::Response& res) { forward(*target, req, res, nullptr); };
  auto withBody = [target](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    forward(*target, req, res, &reader);
  };
  server->Get(any, plain);  // HEAD too
  server->Options(any, plain);
  server->Post(any, withBody);
  server->Put(any, withBody);
  server->Patch(any, withBody);
  server->Delete(any, withBody);

  int bound = localPort == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", localPort) ? localPort : -1);
  if (bound <= 0) {
    delete server;
    return busy();
  }
  std::thread([server] { server->listen_after_bind(); }).detach();
  return bound;
}

}  // namespace shell
