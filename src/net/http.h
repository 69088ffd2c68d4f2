#pragma once
// Every plain HTTP request of the program goes through perform(): one place
// for the libcurl set-up, the shared connection cache, the time limit and
// the caps on what is kept in memory.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/writer.h"

namespace net {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order, names as written
  std::optional<std::string> body;
  // Whole request: connecting, sending, headers and body. Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
  bool followRedirects = true;
  // Bodies of successful answers larger than this fail the request.
  size_t maxBody = size_t{256} << 20;
  // Instead: keep the first maxBody bytes, stop reading there and succeed,
  // with truncated set (a reader that only wants the start of a body).
  bool cutAtMaxBody = false;
  // Bodies of failed answers (status 300 and above) are cut here and kept.
  size_t maxErrorBody = size_t{1} << 20;
};

struct Response {
  int status = 0;
  std::string statusLine;  // "503 Service Unavailable"
  std::vector<Header> headers;
  std::string body;
  bool truncated = false;  // the body was cut at maxErrorBody (or maxBody, when asked)

  // The first header of that name, regardless of letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the whole answer into memory.
core::Result<Response> perform(const Request& request);
// As perform, but the body of a successful answer (below 300) goes to sink
// as it arrives and is not kept; a failed answer's body is kept as usual.
core::Result<Response> perform(const Request& request, core::Writer& sink);

// The standard reason phrase of a status code, or "" for an unknown one.
std::string_view reasonPhrase(int status);

}  // namespace net
