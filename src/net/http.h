#pragma once
// Every plain HTTP request of the program goes through perform(): one place
// for the libcurl set-up, the shared connection cache, the time limit and
// the caps on what is kept in memory. Paths go out exactly as written: a
// "." or ".." in them is not taken as a move to another path.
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
  // Whole request: connecting, sending, headers and body, of every
  // redirect followed too. Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
  // Up to 10 redirects are followed, each only within the same scheme, host
  // and port, or from http to https on the same host; a redirect elsewhere
  // fails the request and nothing is sent there. When false, a redirect
  // answer is the final answer.
  bool followRedirects = true;
  // False for a request that holds nothing to keep from other servers (a
  // download): its redirects may go to any host, never from https to http.
  bool carriesCredentials = true;
  // Bodies of successful answers larger than this fail the request.
  size_t maxBody = size_t{256} << 20;
  // Instead: keep the first maxBody bytes, stop reading there and succeed,
  // with truncated set (a reader that only wants the start of a body).
  bool cutAtMaxBody = false;
  // Bodies of failed answers (status 300 and above) are cut here and kept.
  size_t maxErrorBody = size_t{1} << 20;
  // A proxy for this request alone, used for every host whatever NO_PROXY
  // says; "" goes direct. Unset: the environment's proxy settings.
  std::optional<std::string> proxy;
  // A connection of its own, closed when the request is done.
  bool ownConnection = false;
  // Ask for a compressed answer (and undo the compression).
  bool decompress = true;
  // Headers whose values the request trace hides besides the ones every
  // request's trace hides (names without regard to case).
  std::vector<std::string> secretHeaders;
};

// What went wrong with a request, found with core::as<net::Failure> on
// perform's errors.
struct Failure {
  bool bodyTooLarge = false;  // a successful answer's body passed maxBody
  bool afterHeaders = false;  // the answer's head had arrived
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
