#pragma once
// The requests of one browser connection on their way to the computer
// proxy. Only what routes a request changes: its target gains the proxy's
// path, Host becomes the proxy's host, and the computer's routing headers
// are added (any the browser sent are dropped). Every other byte, bodies
// and every other header included, passes as it came; the replies are not
// touched at all. After a request to upgrade the connection that the
// computer accepts (101), bytes pass both ways untouched until the end.
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Where the requests of one forward go, and what routes them there.
struct ProxyRoute {
  std::string host;   // the proxy's host[:port], for Host
  std::string path;   // the proxy URL's own path
  std::string query;  // and query
  std::string id;
  std::string traffic;
  int port = 0;

  // The request target as sent to the proxy: its path joined after the
  // proxy's with one slash between, its query after the proxy's own.
  std::string target(std::string_view requestTarget) const;
};

class ProxyRequests {
 public:
  explicit ProxyRequests(ProxyRoute route) : route_(std::move(route)) {}

  // Bytes from the browser; what is ready for the proxy is appended to out.
  // False once the browser sent what is not HTTP/1.1 (nothing more passes).
  bool fromBrowser(std::string_view in, std::string& out);
  // Bytes from the proxy, watched for the answer to an upgrade; requests
  // held back meanwhile are appended to out once it is known.
  bool fromProxy(std::string_view in, std::string& out);

  // The connection now carries another protocol, passed on untouched.
  bool tunnel() const { return state_ == State::tunnel; }
  // Some request has been passed on (so a reply may be on its way).
  bool anySent() const { return sent_; }

  // The longest request head read, and the longest line of a chunked body.
  static constexpr size_t maxHead = size_t{64} << 10;
  static constexpr size_t maxLine = 4096;

 private:
  enum class State { head, body, chunkSize, chunkData, chunkEnd, trailer, awaitUpgrade, tunnel, broken };

  bool step(std::string& out);
  bool readHead(std::string& out);
  bool endOfBody();

  ProxyRoute route_;
  State state_ = State::head;
  std::string in_;         // bytes from the browser not yet handled
  size_t left_ = 0;        // body or chunk bytes still to pass
  bool upgrade_ = false;   // the request being passed asks for an upgrade
  std::string answer_;     // the start of the answer to an upgrade
  bool sent_ = false;
};

}  // namespace shell
