#include "net/stream.h"

#include "net/curl_lazy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <type_traits>

#include "net/curl.h"
#include "net/header_check.h"
#include "net/redact.h"
#include "net/trace.h"

namespace net {

namespace {

constexpr size_t maxHeld = size_t{1} << 20;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

void Cancel::cancel() {
  std::lock_guard<std::mutex> g(mu_);
  cancelled_ = true;
  for (void* m : waiting_) curl_multi_wakeup(static_cast<CURLM*>(m));
}

bool Cancel::cancelled() const {
  std::lock_guard<std::mutex> g(mu_);
  return cancelled_;
}

void Cancel::attach(void* multi) {
  std::lock_guard<std::mutex> g(mu_);
  waiting_.push_back(multi);
}

void Cancel::detach(void* multi) {
  std::lock_guard<std::mutex> g(mu_);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), multi), waiting_.end());
}

core::Result<std::unique_ptr<Stream>> Stream::open(StreamRequest req) {
  // Refused before a connection is made: nothing of such a request is sent.
  if (core::Error bad = checkHeaders(req.headers))
    return core::Error(req.method + " " + redactURL(req.url) + ": " + bad.message());
  std::unique_ptr<Stream> s(new Stream());
  s->req_ = std::move(req);
  CURL* easy = newEasy().release();
  CURLM* multi = easy ? curl_multi_init() : nullptr;
  s->easy_ = easy;
  s->multi_ = multi;
  if (!easy || !multi) {
    std::string why = curlLoadError();
    return core::Error(why.empty() ? "http: cannot start a transfer" : why);
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : s->req_.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return core::Error("http: out of memory");
    }
    list = next;
  }
  // A POST body is sent at once instead of after a 100-continue round trip.
  if (curl_slist* next = curl_slist_append(list, "Expect:")) list = next;
  bool streamed = s->req_.method != "GET" && s->req_.bodySource;
  if (streamed)
    if (curl_slist* next = curl_slist_append(list, "Transfer-Encoding: chunked")) list = next;
  s->headerList_ = list;

  curl_easy_setopt(easy, CURLOPT_URL, s->req_.url.c_str());
  if (s->req_.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (streamed) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Stream::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, s.get());
    // Large sends: fewer callbacks and socket writes per byte.
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
  } else if (s->req_.once) {
    // Read from the body rather than handed over whole, so that a second
    // sending needs a rewind, which is refused.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->req_.body.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Stream::onReadBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, s.get());
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Stream::onSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, s.get());
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, s->req_.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->req_.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s->errbuf_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Stream::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Stream::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, s.get());
  // Large reads: a fast body comes off the socket in far fewer system calls
  // (and the polls libcurl makes after each); a trickle is unaffected.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L * 1024);
  if (s->req_.decompress) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return core::Error("http: cannot start a transfer");
  if (s->req_.cancel) s->req_.cancel->attach(multi);
  if (trace::on()) s->traceOpen();
  return s;
}

void Stream::traceOpen() {
  traceId_ = trace::nextId();
  traceStart_ = std::chrono::steady_clock::now();
  auto n = static_cast<unsigned long long>(traceId_);
  trace::linef("#%llu %s %s", n, req_.method, traceURL(req_.url));
  std::string type;
  for (const auto& [name, value] : req_.headers) {
    trace::linef("#%llu > %s: %s", n, name, traceHeaderValue(name, value));
    if (sameName(name, "Content-Type")) type = value;
  }
  if (req_.method == "GET") return;
  if (req_.bodySource) {
    trace::linef("#%llu > body streamed", n);
    return;
  }
  for (const std::string& l : trace::describeBody(type, req_.body, trace::level()))
    trace::linef("#%llu > %s", n, l);
}

void Stream::traceHead() const {
  auto n = static_cast<unsigned long long>(traceId_);
  trace::linef("#%llu < %ld %s (%lld ms)", n, status_, reason_, trace::msSince(traceStart_));
  for (const auto& [name, value] : replyHeaders_) trace::linef("#%llu < %s: %s", n, name, traceHeaderValue(name, value));
}

void Stream::traceEnd() const {
  auto n = static_cast<unsigned long long>(traceId_);
  // A reader that stopped early (it had what it wanted) is no failure of the request.
  std::string how = sinkError_ || !done_         ? "closed by the reader"
                    : result_ == CURLE_OK && !quiet_ ? "ended"
                                                     : "failed: " + failure().message();
  trace::linef("#%llu %s after %lld ms: body %zu bytes in, %zu out", n, how, trace::msSince(traceStart_), bytesIn_,
               bodyOut_ > 0 ? bodyOut_ : req_.body.size());
}

Stream::~Stream() {
  if (traceId_) {
    try {
      traceEnd();
    } catch (...) {
      // Nothing leaves a destructor; the trace loses a line.
    }
  }
  if (req_.cancel && multi_) req_.cancel->detach(multi_);
  if (multi_ && easy_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

size_t Stream::onBody(char* data, size_t size, size_t n, void* self) {
  auto* s = static_cast<Stream*>(self);
  size_t len = size * n;
  if (s->push_) {
    s->bytesIn_ += len;
    if (len == 0) return 0;
    try {
      if (core::Error e = (*s->push_)(std::string_view(data, len))) {
        s->sinkError_ = std::move(e);
        return 0;
      }
    } catch (...) {
      s->outOfMemory_ = true;
      return 0;
    }
    // After the sink: a sink held up by a slow disk or a full pipe is no
    // sign of a silent peer.
    s->heard();
    return len;
  }
  // One round of socket reads can bring many megabytes; past a bound the
  // rest waits in the socket until the reader asks again.
  size_t held = s->sink_ ? s->sink_->size() - s->sinkStart_ : s->pending_.size();
  if (held >= maxHeld) {
    s->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    (s->sink_ ? *s->sink_ : s->pending_).append(data, len);
  } catch (...) {
    s->outOfMemory_ = true;
    return 0;
  }
  s->bytesIn_ += len;
  s->headersDone_ = true;
  s->heard();
  return len;
}

size_t Stream::onRead(char* buf, size_t size, size_t n, void* self) {
  auto* s = static_cast<Stream*>(self);
  try {
    auto got = s->req_.bodySource(buf, size * n);
    if (!got.ok()) {
      s->sourceError_ = got.error();
      return CURL_READFUNC_ABORT;
    }
    // After the source: waiting for the source's bytes is not the peer's silence.
    s->heard();
    size_t given = std::min(got.value(), size * n);
    s->bodyOut_ += given;
    return given;
  } catch (...) {
    s->sourceError_ = core::Error("http: request body failed");
    return CURL_READFUNC_ABORT;
  }
}

size_t Stream::onReadBody(char* buf, size_t size, size_t n, void* self) {
  auto* s = static_cast<Stream*>(self);
  size_t given = std::min(size * n, s->req_.body.size() - std::min(s->bodyOut_, s->req_.body.size()));
  std::memcpy(buf, s->req_.body.data() + s->bodyOut_, given);
  s->bodyOut_ += given;
  return given;
}

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "the seek callback's offset type");

int Stream::onSeek(void* self, std::int64_t offset, int origin) {
  auto* s = static_cast<Stream*>(self);
  // Back to a start that nothing has left from yet is no second sending.
  if (origin == SEEK_SET && offset == 0 && s->bodyOut_ == 0) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_FAIL;
}

size_t Stream::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* s = static_cast<Stream*>(self);
  size_t len = size * n;
  s->heard();
  try {
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a 1xx one): its headers replace the earlier ones.
      s->replyHeaders_.clear();
      size_t sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      long code = 0;
      size_t i = 0;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) code = code * 10 + (rest[i++] - '0');
      s->status_ = code;
      s->reason_ = std::string(trim(rest.substr(i)));
    } else if (trim(line).empty()) {
      if (s->status_ >= 200) {
        s->headersDone_ = true;
        if (s->traceId_) s->traceHead();
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      s->replyHeaders_.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    s->outOfMemory_ = true;
    return 0;
  }
  return len;
}

void Stream::pump() {
  auto* multi = static_cast<CURLM*>(multi_);
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
      headersDone_ = true;
    }
  }
  if (mc != CURLM_OK && !done_) {
    done_ = true;
    result_ = CURLE_FAILED_INIT;
    return;
  }
  if (!done_ && req_.quietLimit > std::chrono::milliseconds::zero() &&
      std::chrono::steady_clock::now() - heard_ > req_.quietLimit) {
    quiet_ = true;
    done_ = true;
    return;
  }
  if (done_ || running == 0 || ready()) return;
  if (idle_ && *idle_) {
    // The caller's own work (a flush to a slow pipe) is not the peer's silence.
    auto before = std::chrono::steady_clock::now();
    (*idle_)();
    heard_ += std::chrono::steady_clock::now() - before;
  }
  curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
}

bool Stream::ready() const {
  if (push_) return false;  // only the end of the body ends readAll()
  if (sink_) return sink_->size() > sinkStart_;
  return headersDone_;
}

core::Error Stream::failure() const {
  // An empty body is out once the head is.
  long head = 0;
  bool out = bodyOut_ > 0 ||
             (easy_ && curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REQUEST_SIZE, &head) == CURLE_OK && head > 0);
  if (req_.cancel && req_.cancel->cancelled())
    return core::Error::withDetail("context canceled", TransferFailure{.cancelled = true, .bodyOut = out});
  if (sourceError_) return sourceError_;
  if (sinkError_) return sinkError_;
  if (outOfMemory_)
    return core::Error::withDetail("http: out of memory", TransferFailure{.curlCode = CURLE_OUT_OF_MEMORY, .bodyOut = out});
  if (quiet_)
    return core::Error::withDetail(req_.quietError,
                                   TransferFailure{.curlCode = CURLE_OPERATION_TIMEDOUT, .quiet = true, .bodyOut = out});
  if (result_ == CURLE_OK) return {};
  std::string text = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(static_cast<CURLcode>(result_));
  return core::Error::withDetail(text, TransferFailure{.curlCode = result_, .bodyOut = out});
}

core::Error Stream::waitHeaders() {
  heard();
  while (!headersDone_ && !done_) {
    if (req_.cancel && req_.cancel->cancelled()) return failure();
    pump();
  }
  if (done_) return failure();
  return {};
}

std::optional<std::string> Stream::header(std::string_view name) const {
  for (const auto& [k, v] : replyHeaders_)
    if (sameName(k, name)) return v;
  return std::nullopt;
}

void Stream::resume() {
  if (!paused_) return;
  paused_ = false;
  // Hands what was held back to the reader now waiting (out or sink) and
  // lets the transfer go on.
  curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
}

core::Result<bool> Stream::read(std::string& out) {
  if (!pending_.empty()) {
    out.append(pending_);
    pending_.clear();
    pending_.shrink_to_fit();
    return true;
  }
  heard();
  size_t before = out.size();
  sink_ = &out;
  sinkStart_ = before;
  // Bytes appended to out while the loop runs end it; compare sizes, since out need not start empty.
  struct Restore {
    Stream* s;
    ~Restore() { s->sink_ = nullptr; }
  } restore{this};
  resume();
  while (out.size() == before && !done_) {
    if (req_.cancel && req_.cancel->cancelled()) return failure();
    pump();
  }
  if (out.size() > before) return true;
  if (core::Error e = failure()) return e;
  return false;
}

core::Error Stream::readAll(const BodySink& sink, const std::function<void()>& idle) {
  if (!pending_.empty()) {
    std::string held = std::move(pending_);
    pending_.clear();
    if (core::Error e = sink(held)) return e;
  }
  heard();
  push_ = &sink;
  idle_ = &idle;
  struct Restore {
    Stream* s;
    ~Restore() {
      s->push_ = nullptr;
      s->idle_ = nullptr;
    }
  } restore{this};
  resume();
  while (!done_ && !sinkError_ && !outOfMemory_) {
    if (req_.cancel && req_.cancel->cancelled()) break;
    pump();
  }
  return failure();
}

}  // namespace net
