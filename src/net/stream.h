#pragma once
// One HTTP request whose reply body the caller pulls as it arrives, or has
// handed over block by block. The transfer runs only inside the caller's
// calls (libcurl's multi interface), so there is no thread; the body held
// between reads stays near a megabyte (the rest waits in the socket), and a
// body handed over is not held at all. Connections come from the program's
// shared cache (net/curl.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Stops transfers from another thread: every open and later transfer that
// holds this token fails with a cancelled error.
class Cancel {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend class Stream;
  void attach(void* multi);
  void detach(void* multi);
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::vector<void*> waiting_;
};

// The detail of a transfer failure: libcurl's code, or cancellation, or a
// peer that went quiet for longer than the request allows.
struct TransferFailure {
  int curlCode = 0;
  bool cancelled = false;
  bool quiet = false;
  // Some of the request's body had been handed to the connection: the
  // server may have received it whole and acted on it. While false it
  // can't have (a request without a body never sets it).
  bool bodyOut = false;
};

// Fills buf with up to cap bytes of a request body and says how many; 0
// ends the body. An error aborts the request and becomes its error, so a
// body that can't be read whole is never sent short.
using BodySource = std::function<core::Result<size_t>(char* buf, size_t cap)>;

// Takes the next block of a reply body; an error aborts the request and
// becomes its error.
using BodySink = std::function<core::Error(std::string_view block)>;

struct StreamRequest {
  std::string url;
  std::string method = "POST";  // "POST" or "GET"
  Headers headers;
  std::string body;             // sent with POST
  // Sent with POST instead of body when set: pulled while the request goes
  // out, with chunked transfer encoding (no length known in advance).
  BodySource bodySource;
  bool decompress = false;      // ask for gzip and undo the reply's Content-Encoding
  // The body leaves at most once. libcurl sends a request again on a fresh
  // connection, on its own, when a reused one dies before any answer; for
  // a request that must not be carried out twice the transfer fails
  // instead (see TransferFailure::bodyOut). For a body that is not empty,
  // not for bodySource.
  bool once = false;
  std::shared_ptr<Cancel> cancel;  // optional
  // A peer that has neither sent a byte nor taken one for this long is
  // taken for gone, and the request fails with quietError. Time the caller
  // spends in its own body source and sink does not count. Zero: no limit.
  std::chrono::milliseconds quietLimit{0};
  std::string quietError = "nothing heard from the server";
};

class Stream {
 public:
  // Starts the request; nothing is awaited yet.
  static core::Result<std::unique_ptr<Stream>> open(StreamRequest req);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Waits for the final reply's status line and headers.
  core::Error waitHeaders();
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  // The reply header's value (name without regard to case), or nothing.
  std::optional<std::string> header(std::string_view name) const;

  // Waits for more of the reply body and appends it to out: true when bytes
  // were added, false at the end of the body.
  core::Result<bool> read(std::string& out);

  // Hands the rest of the reply body to sink, each block as the transfer
  // takes it off the socket, until the body ends. Nothing is held back or
  // paused for: a sink that takes its time slows the sender down, and the
  // socket never waits on a reader that is about to come back. idle, when
  // given, is called whenever the transfer is about to wait for the socket:
  // all that came so far has gone to sink.
  core::Error readAll(const BodySink& sink, const std::function<void()>& idle = {});

 private:
  Stream() = default;
  static size_t onBody(char* data, size_t size, size_t n, void* self);
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onRead(char* buf, size_t size, size_t n, void* self);
  static size_t onReadBody(char* buf, size_t size, size_t n, void* self);
  static int onSeek(void* self, std::int64_t offset, int origin);
  // One round of transfer work; waits for the socket when there is nothing to do.
  void pump();
  // Whether the caller of pump has what it waits for.
  bool ready() const;
  // Lets a transfer paused while no reader waited go on.
  void resume();
  // Something came or went, or the caller is back from its own work: the
  // quiet limit counts from now.
  void heard() { heard_ = std::chrono::steady_clock::now(); }
  core::Error failure() const;
  void traceOpen();
  void traceHead() const;
  void traceEnd() const;

  StreamRequest req_;
  void* easy_ = nullptr;
  void* multi_ = nullptr;
  void* headerList_ = nullptr;
  char errbuf_[256] = {};
  long status_ = 0;
  std::string reason_;
  Headers replyHeaders_;
  bool headersDone_ = false;
  bool done_ = false;
  int result_ = 0;
  bool outOfMemory_ = false;
  bool quiet_ = false;            // the quiet limit ran out
  std::chrono::steady_clock::time_point heard_;
  size_t bodyOut_ = 0;            // bytes of the body handed to libcurl
  core::Error sourceError_;       // why the body source stopped the request
  core::Error sinkError_;         // why the body sink stopped the request
  bool paused_ = false;           // body bytes held back until the next read
  std::string pending_;           // body bytes that came while no reader was waiting
  std::string* sink_ = nullptr;   // the reader's buffer while read() runs
  size_t sinkStart_ = 0;
  const BodySink* push_ = nullptr;  // the sink while readAll() runs
  const std::function<void()>* idle_ = nullptr;  // and its idle hook
  uint64_t traceId_ = 0;          // non-zero while the request trace is on
  std::chrono::steady_clock::time_point traceStart_;
  size_t bytesIn_ = 0;            // reply body bytes taken off the socket
};

}  // namespace net
