/*
 * Cuts the byte stream from a browser into HTTP/1.x requests, rewrites each head for the proxy and
 * copies bodies unchanged. fromBrowser() appends to in_ and runs step(), a state machine that goes
 * from a head through a sized or chunked body to the next head, however the bytes are split
 * between calls. readHead() rewrites the head and chooses the framing. After an upgrade request
 * endOfBody() makes step() hold further bytes until fromProxy() has read the answer and resumes
 * it. The broken state is final.
 */
#include "shell/proxy_requests.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>

namespace shell {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower() is undefined for a negative char, which bytes above 0x7f
           // can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool tchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty name is no token, so a header line starting with a colon is refused.
bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tchar); }

// The comma-separated items of a header value, trimmed.
template <typename F>
void eachItem(std::string_view v, F f) {
  // Calls f at least once: an empty value gives one empty item, and "a,,b" gives three with an
  // empty one in the middle. The Content-Length check relies on seeing those empties.
  while (true) {
    size_t comma = v.find(',');
    f(trim(v.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    v.remove_prefix(comma + 1);
  }
}

// Routing is the forward's own: the browser's say nothing about it.
bool routing(std::string_view name) {
  // readHead() leaves these out of the copied headers and writes the route's own values instead.
  for (std::string_view n : {"Host", "E2b-Sandbox-Id", "E2b-Sandbox-Port", "E2b-Traffic-Access-Token"})
    if (equalFold(n, name)) return true;
  return false;
}

}  // namespace

std::string ProxyRoute::target(std::string_view requestTarget) const {
  std::string_view t = requestTarget;
  std::string_view q;
  if (size_t at = t.find('?'); at != std::string_view::npos) {
    q = t.substr(at + 1);
    t = t.substr(0, at);
  }
  std::string out;
  bool slashA = !path.empty() && path.back() == '/';
  bool slashB = !t.empty() && t.front() == '/';
  // Exactly one slash ends up at the joint: "/base/" with "/file" drops one, "/base" with "file"
  // gains one, and otherwise the one present is kept.
  if (slashA && slashB)
    out = path + std::string(t.substr(1));
  else if (!slashA && !slashB)
    out = path + "/" + std::string(t);
  else
    out = path + std::string(t);
  // With a proxy query "k=v", a request for "/f?x=1" ends in "?k=v&x=1". A bare "?" with nothing
  // after it disappears.
  std::string both = query;
  if (!q.empty()) both += (both.empty() ? "" : "&") + std::string(q);
  if (!both.empty()) out += "?" + both;
  return out;
}

bool ProxyRequests::fromBrowser(std::string_view in, std::string& out) {
  // A false result can still come with bytes in out: requests completed before the bad one, or the
  // head of the one whose body broke.
  if (state_ == State::broken) return false;
  in_.append(in);
  return step(out);
}

bool ProxyRequests::fromProxy(std::string_view in, std::string& out) {
  // Answers are read only while an upgrade is undecided; at other times the bytes are ignored
  // here.
  if (state_ != State::awaitUpgrade) return state_ != State::broken;
  answer_.append(in);
  for (;;) {
    size_t eol = answer_.find("\r\n");
    if (eol == std::string::npos) {
      if (answer_.size() > maxLine) state_ = State::broken;
      return state_ != State::broken;
    }
    // "HTTP/1.1 101 Switching Protocols"
    std::string_view line(answer_.data(), eol);
    // Stays 0 when no number follows the space, which then counts as a refusal.
    int status = 0;
    if (size_t sp = line.find(' '); sp != std::string_view::npos)
      std::from_chars(line.data() + sp + 1, line.data() + line.size(), status);
    // Tested before the 1xx range, which contains 101 but means "keep waiting".
    if (status == 101) {
      state_ = State::tunnel;
    } else if (status >= 100 && status < 200) {
      // An interim answer: the one that decides comes after its head.
      size_t end = answer_.find("\r\n\r\n");
      // The partial head stays in answer_, so the next call reads the same status line again and
      // looks for its end once more.
      if (end == std::string::npos) return true;
      answer_.erase(0, end + 4);
      continue;
    } else {
      // Refused: the connection goes on carrying requests.
      state_ = State::head;
    }
    answer_.clear();
    upgrade_ = false;
    // Handles what the browser sent meanwhile: copied as is in a tunnel, parsed as requests after
    // a refusal.
    return step(out);
  }
}

bool ProxyRequests::endOfBody() {
  // An upgrade request with a body reaches this only after the body has passed, so the body itself
  // is never held back.
  state_ = upgrade_ ? State::awaitUpgrade : State::head;
  return true;
}

bool ProxyRequests::step(std::string& out) {
  // Each turn either finishes a piece and goes on to the next state, or returns because more bytes
  // are needed or the stream is broken. One call can therefore pass several requests.
  for (;;) {
    auto pass = [&](size_t n) {
      out.append(in_, 0, n);
      // Erasing invalidates any view into in_, so callers must have taken what they need from a
      // line before passing it.
      in_.erase(0, n);
    };
    switch (state_) {
      case State::broken:
        return false;
      case State::awaitUpgrade:
        return true;  // held until the answer shows what the bytes are
      case State::tunnel:
        pass(in_.size());
        return true;
      case State::head: {
        // Empty lines before a request are allowed, and dropped.
        while (in_.size() >= 2 && in_.compare(0, 2, "\r\n") == 0) in_.erase(0, 2);
        size_t before = in_.size();
        if (!readHead(out)) {
          state_ = State::broken;
          return false;
        }
        // readHead() returns true both for a finished head and for an incomplete one; only a
        // finished one shrinks in_.
        if (in_.size() == before) return true;  // the head is not all here yet
        break;
      }
      case State::body: {
        // With 28 bytes left and 7 at hand, 7 pass and 21 remain for later calls.
        size_t n = std::min(left_, in_.size());
        pass(n);
        left_ -= n;
        if (left_ > 0) return true;
        endOfBody();
        break;
      }
      case State::chunkSize: {
        size_t eol = in_.find("\r\n");
        if (eol == std::string::npos) {
          if (in_.size() > maxLine) state_ = State::broken;
          return state_ != State::broken;
        }
        std::string_view line(in_.data(), eol);
        size_t size = 0;
        // Reads hexadecimal up to the first other character: "1c" is 28, and "5;ext=1" is 5 with
        // an extension. "0x5" is refused, since it reads as 0 followed by "x5".
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
        bool extension = rest.empty() || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\t';
        if (ec != std::errc() || end == line.data() || !extension || size > (size_t{1} << 48)) {
          state_ = State::broken;
          return false;
        }
        pass(eol + 2);
        left_ = size;
        // The zero chunk has no data and no line end of its own; trailer lines follow directly.
        state_ = size == 0 ? State::trailer : State::chunkData;
        break;
      }
      case State::chunkData: {
        size_t n = std::min(left_, in_.size());
        pass(n);
        left_ -= n;
        if (left_ > 0) return true;
        state_ = State::chunkEnd;
        break;
      }
      case State::chunkEnd:
        if (in_.size() < 2) return true;
        // The data must end exactly where its size said. With size 2 and "abXY", "XY" stands where
        // the line end belongs and the stream is broken.
        if (in_.compare(0, 2, "\r\n") != 0) {
          state_ = State::broken;
          return false;
        }
        pass(2);
        state_ = State::chunkSize;
        break;
      case State::trailer: {
        size_t eol = in_.find("\r\n");
        if (eol == std::string::npos) {
          if (in_.size() > maxLine) state_ = State::broken;
          return state_ != State::broken;
        }
        pass(eol + 2);
        // The empty line is what ends the trailers, so "0", line end, line end closes a body
        // without any.
        if (eol == 0) endOfBody();
        break;
      }
    }
  }
}

// One request head, when all of it is in: rewritten onto out and taken from
// in_. False when it is not a request this forward can pass on.
bool ProxyRequests::readHead(std::string& out) {
  size_t end = in_.find("\r\n\r\n");
  if (end == std::string::npos) return in_.size() <= maxHead;
  // Needed besides the check above, for an oversized head that arrives complete in one call.
  if (end > maxHead) return false;
  // Keeps the line end of the last header, so the search in the header loop finds one for each
  // line. The views taken from here on point into in_ and hold until the erase near the end.
  std::string_view head(in_.data(), end + 2);

  size_t eol = head.find("\r\n");
  std::string_view requestLine = head.substr(0, eol);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Two spaces are required; a doubled space after the method gives an empty target, refused
  // below.
  if (sp2 == std::string_view::npos) return false;
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = requestLine.substr(sp2 + 1);
  if (!token(method) || method == "CONNECT" || version.substr(0, 7) != "HTTP/1.") return false;
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
      }))
    return false;
  // A target written in full, as to a proxy: its path and query.
  if (target.front() != '/') {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    size_t slash = target.find('/', scheme + 3);
    size_t query = target.find('?', scheme + 3);
    target = slash < query ? target.substr(slash) : query != std::string_view::npos ? target.substr(query) : "/";
  }

  std::string kept;
  std::string_view length;
  bool chunked = false, hasLength = false, upgradeHeader = false, connectionUpgrade = false;
  for (size_t at = eol + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    std::string_view line = head.substr(at, next - at);
    at = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !token(line.substr(0, colon))) return false;  // folded lines too
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (equalFold(name, "Content-Length")) {
      bool same = true;
      eachItem(value, [&](std::string_view v) {
        // Repeated lengths must agree as text: "3, 3" passes, while "3" with "4", or with "03",
        // does not.
        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (hasLength && v != length))
          same = false;
        length = v;
        hasLength = true;
      });
      if (!same) return false;
    } else if (equalFold(name, "Transfer-Encoding")) {
      std::string_view last;
      eachItem(value, [&](std::string_view v) { last = v; });
      chunked = equalFold(last, "chunked");
      if (!chunked) return false;  // no way to find where such a body ends
    } else if (equalFold(name, "Upgrade")) {
      upgradeHeader = true;
    } else if (equalFold(name, "Connection")) {
      eachItem(value, [&](std::string_view v) { connectionUpgrade = connectionUpgrade || equalFold(v, "upgrade"); });
    }
    // Comes after the framing checks and copies the raw line, so spacing and letter case reach the
    // proxy unchanged.
    if (routing(name)) continue;
    kept.append(line);
    kept += "\r\n";
  }
  // Both framings at once is how requests get smuggled past a proxy.
  if (chunked && hasLength) return false;
  size_t size = 0;
  if (hasLength) {
    auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
    // The digits were checked above, so this catches a length too large for size_t.
    if (ec != std::errc()) return false;
  }

  out.append(method);
  out += ' ';
  out += route_.target(target);
  out += ' ';
  out.append(version);
  out += "\r\nHost: " + route_.host + "\r\n";
  out += kept;
  out += "E2b-Sandbox-Id: " + route_.id + "\r\n";
  out += "E2b-Sandbox-Port: " + std::to_string(route_.port) + "\r\n";
  if (!route_.traffic.empty()) out += "E2b-Traffic-Access-Token: " + route_.traffic + "\r\n";
  out += "\r\n";
  in_.erase(0, end + 4);
  sent_ = true;

  // Must be set before endOfBody(), which reads it to choose between waiting for an answer and the
  // next head.
  upgrade_ = upgradeHeader && connectionUpgrade;
  if (chunked) {
    state_ = State::chunkSize;
  } else if (size > 0) {
    state_ = State::body;
    left_ = size;
  } else {
    endOfBody();
  }
  return true;
}

}  // namespace shell
