#include "net/http.h"

#include <cctype>
#include <chrono>
#include <cstring>

#include "core/format.h"
#include "net/curl.h"
#include "net/curl_lazy.h"
#include "net/header_check.h"
#include "net/proxy.h"
#include "net/redact.h"
#include "net/redirect.h"
#include "net/trace.h"

namespace net {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Transfer {
  const Request& req;
  Response& resp;
  core::Writer* sink;
  core::Error sinkErr;
  bool tooBig = false;
  size_t sunk = 0;  // body bytes handed to sink
};

// "HTTP/1.1 503 Service Unavailable" or "HTTP/2 503": the status and its
// text, with the standard phrase when the server sent none.
void statusFrom(std::string_view line, Response& resp) {
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(line.substr(sp + 1));
  int code = 0;
  size_t i = 0;
  for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) code = code * 10 + (rest[i] - '0');
  std::string_view reason = trim(rest.substr(i));
  if (reason.empty()) reason = reasonPhrase(code);
  resp.status = code;
  resp.statusLine = std::to_string(code);
  if (!reason.empty()) resp.statusLine += " " + std::string(reason);
}

size_t onHeader(char* data, size_t size, size_t n, void* p) noexcept {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  try {
    std::string_view line(data, len);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // A new answer begins (after a redirect or an interim 100): forget the last one.
      t->resp.headers.clear();
      statusFrom(trim(line), t->resp);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->resp.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* p) noexcept {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  try {
    Response& r = t->resp;
    std::string_view chunk(data, len);
    if (r.status >= 300) {
      size_t room = t->req.maxErrorBody - std::min(r.body.size(), t->req.maxErrorBody);
      if (chunk.size() > room) {
        // Enough of an error body to explain it; stop reading the rest.
        r.body.append(chunk.substr(0, room));
        r.truncated = true;
        return 0;
      }
      r.body.append(chunk);
      return len;
    }
    if (t->sink) {
      t->sunk += chunk.size();
      t->sinkErr = t->sink->write(chunk);
      return t->sinkErr ? 0 : len;
    }
    if (r.body.size() + chunk.size() > t->req.maxBody) {
      if (t->req.cutAtMaxBody) {
        r.body.append(chunk.substr(0, t->req.maxBody - r.body.size()));
        r.truncated = true;
        return 0;
      }
      t->tooBig = true;
      return 0;
    }
    r.body.append(chunk);
  } catch (const std::exception& e) {
    t->sinkErr = core::Error(e.what());
    return 0;
  } catch (...) {
    t->sinkErr = core::Error("reading the response failed");
    return 0;
  }
  return len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A method that is not a token is not repeated back in full.
std::string redactMethod(std::string_view method) {
  return validHeaderName(method) ? std::string(method) : "request";
}

core::Error failure(const Request& req, const std::string& why, Failure detail = {}) {
  return core::Error::withDetail(core::format("%s %s: %s", redactMethod(req.method), redactURL(req.url), why), detail);
}

// The proxy when it is the proxy that failed (it could not be found or
// reached, or it refused the tunnel), so the error names it; "" otherwise.
std::string failedProxy(CURL* c, CURLcode rc, const Request& req, const std::string& why) {
  std::string proxy = req.proxy ? *req.proxy : envProxy(req.url);
  if (proxy.empty()) return "";
  long tunnel = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  if (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY || tunnel >= 300) return proxy;
  // Through a proxy the only connection made is to the proxy; libcurl names
  // the host it failed to reach, which tells a proxy that libcurl skipped
  // (no_proxy) from one it used.
  std::string host = urlHost(proxy);
  if (rc == CURLE_COULDNT_CONNECT && !host.empty() && why.find(host) != std::string::npos) return proxy;
  return "";
}

std::string contentType(const std::vector<Header>& headers) {
  for (const auto& [k, v] : headers)
    if (equalFold(k, "Content-Type")) return v;
  return "";
}

void traceHeaders(uint64_t id, char dir, const std::vector<Header>& headers, const Request& req) {
  for (const auto& [name, value] : headers)
    trace::linef("#%llu %c %s: %s", static_cast<unsigned long long>(id), dir, name,
                 traceHeaderValue(name, value, req.secretHeaders));
}

void traceBody(uint64_t id, char dir, std::string_view type, std::string_view bytes) {
  for (const std::string& l : trace::describeBody(type, bytes, trace::level()))
    trace::linef("#%llu %c %s", static_cast<unsigned long long>(id), dir, l);
}

void traceRequest(uint64_t id, const Request& req) {
  trace::linef("#%llu %s %s", static_cast<unsigned long long>(id), req.method, traceURL(req.url));
  traceHeaders(id, '>', req.headers, req);
  if (req.body) traceBody(id, '>', contentType(req.headers), *req.body);
}

void traceAnswer(uint64_t id, const Request& req, const core::Result<Response>& resp, size_t sunk,
                 std::chrono::steady_clock::time_point start) {
  auto n = static_cast<unsigned long long>(id);
  if (!resp.ok()) {
    trace::linef("#%llu failed after %lld ms: %s", n, trace::msSince(start), resp.error().message());
    return;
  }
  const Response& r = resp.value();
  trace::linef("#%llu < %s (%lld ms)", n, r.statusLine, trace::msSince(start));
  traceHeaders(id, '<', r.headers, req);
  if (sunk > 0)
    trace::linef("#%llu < body %zu bytes (streamed)", n, sunk);
  else
    traceBody(id, '<', contentType(r.headers), r.body);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its answer, redirects not followed, within timeLimit
// (zero: none). When location is given and the answer is a redirect, it
// gets the absolute target.
core::Result<Response> onceUntraced(const Request& req, std::chrono::milliseconds timeLimit, Transfer& t,
                                    std::string* location) {
  auto fail = [&](const std::string& why, Failure detail = {}) { return failure(req, why, detail); };
  if (!validHeaderName(req.method)) return fail("invalid method");

  Slist headers;
  bool hasExpect = false;
  // Before the header list is made, so that a libcurl that could not be
  // loaded is reported as such and not as a lack of memory.
  Easy easy = newEasy();
  if (!easy) {
    std::string why = curlLoadError();
    return fail(why.empty() ? "the HTTP library could not be initialised" : why);
  }
  CURL* c = easy.get();

  if (core::Error bad = checkHeaders(req.headers)) return fail(bad.message());
  for (const auto& [name, value] : req.headers) {
    if (equalFold(name, "Expect")) hasExpect = true;
    // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("out of memory");
    headers.release();
    headers.reset(next);
  }
  if (req.body && !hasExpect) {
    // Skip the 100-continue round trip libcurl would otherwise wait for.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return fail("out of memory");
    headers.release();
    headers.reset(next);
  }

  Response& resp = t.resp;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.decompress) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (req.proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, req.proxy->c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // The proxy's answer to CONNECT is not the answer to the request.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  if (req.ownConnection) {
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // Redirects are followed by run(), which decides where a request may go.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_WRITE_ERROR && resp.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    if (t.sinkErr) return t.sinkErr;
    bool afterHeaders = resp.status != 0;
    if (t.tooBig) return fail(core::format("response body larger than %zu bytes", req.maxBody), {true, afterHeaders});
    std::string why = errbuf[0] ? std::string(trim(errbuf)) : std::string(curl_easy_strerror(rc));
    if (std::string proxy = failedProxy(c, rc, req, why); !proxy.empty())
      why = "proxy " + redactURL(proxy) + ": " + why;
    return fail(why, {false, afterHeaders});
  }
  if (location && isRedirect(resp.status)) {
    char* target = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) *location = target;
  }
  return std::move(resp);
}

core::Result<Response> once(const Request& req, std::chrono::milliseconds timeLimit, core::Writer* sink,
                            std::string* location) {
  Response resp;
  Transfer t{req, resp, sink, {}, false};
  if (!trace::on()) return onceUntraced(req, timeLimit, t, location);
  uint64_t id = trace::nextId();
  auto start = std::chrono::steady_clock::now();
  traceRequest(id, req);
  auto got = onceUntraced(req, timeLimit, t, location);
  traceAnswer(id, req, got, t.sunk, start);
  return got;
}

// The request again, for the target of a redirect answered with status:
// 303, and 301 or 302 after a POST, become a GET without the body, as
// browsers and libcurl do; 307 and 308 repeat the request as it was.
Request redirected(const Request& req, int status, std::string target) {
  Request next = req;
  next.url = std::move(target);
  bool toGet = (status == 303 && req.method != "HEAD") || ((status == 301 || status == 302) && req.method == "POST");
  if (toGet) {
    next.method = "GET";
    next.body.reset();
    std::erase_if(next.headers, [](const Header& h) { return equalFold(h.first, "Content-Type"); });
  }
  return next;
}

constexpr int maxRedirects = 10;

core::Result<Response> run(const Request& req, core::Writer* sink) {
  using namespace std::chrono;
  // One limit for the request and all its redirects: each hop gets what the
  // ones before it left.
  const auto deadline = steady_clock::now() + req.timeLimit;
  std::optional<Request> next;
  const Request* current = &req;
  for (int hops = 0;; ++hops) {
    milliseconds left{0};
    if (req.timeLimit.count() > 0) {
      left = duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0)
        return failure(*current, core::format("timed out after %lld milliseconds, redirects included",
                                              static_cast<long long>(req.timeLimit.count())));
    }
    std::string location;
    auto resp = once(*current, left, sink, req.followRedirects ? &location : nullptr);
    if (!resp.ok() || location.empty()) return resp;
    if (hops == maxRedirects) return failure(req, core::format("stopped after %d redirects", maxRedirects));
    // Nothing goes to a target that is refused, not even a connection.
    if (core::Error e = checkRedirect(current->url, location, req.carriesCredentials))
      return failure(*current, e.message());
    next = redirected(*current, resp->status, std::move(location));
    current = &*next;
  }
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return std::nullopt;
}

core::Result<Response> perform(const Request& request) { return run(request, nullptr); }

core::Result<Response> perform(const Request& request, core::Writer& sink) { return run(request, &sink); }

}  // namespace net
