#pragma once
// Loopback servers for tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <string>
#include <thread>

namespace net::testing {

// cpp-httplib on a free port: handlers are registered on server(), then
// start() serves on a thread until the object goes. Unless keepAlive is
// asked for, the server closes each connection after one answer: a
// connection left open in the client's pool would hold the server's
// shutdown for its 5-second keep-alive wait.
class LoopbackServer {
 public:
  explicit LoopbackServer(bool keepAlive = false) {
    if (!keepAlive) server_.set_keep_alive_max_count(1);
  }
  httplib::Server& server() { return server_; }

  // The base URL ("http://127.0.0.1:PORT"); empty when binding failed.
  std::string start() {
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return "";
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the server runs, so wait for that.
    while (!server_.is_running()) std::this_thread::yield();
    return "http://127.0.0.1:" + std::to_string(port);
  }

  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
};

// A listening socket on a free loopback port, for what cpp-httplib can't
// show or do: the raw bytes of a request, odd status lines, silence.
class RawServer {
 public:
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next connection, for a test that serves by hand; -1 after stop().
  int acceptNext() { return ::accept(fd_, nullptr, nullptr); }
  // Wakes an acceptNext() that waits.
  void stop() { shutdown(fd_, SHUT_RDWR); }

  // Answers the next connection's first request with reply (raw bytes) and
  // closes it; with hold, the connection stays open and silent until the
  // client closes it. Without a call the connection waits in the backlog
  // unanswered.
  void answerOnce(std::string reply, bool hold = false) {
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t headEnd;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      // Read the body too, so closing doesn't reset the connection under the reply.
      size_t want = headEnd == std::string::npos ? 0 : headEnd + 4 + contentLength(in.substr(0, headEnd));
      while (in.size() < want) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      request_ = in;
      if (reply.size()) (void)!write(c, reply.data(), reply.size());
      while (hold && read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    });
  }

  static size_t contentLength(std::string head) {
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t p = head.find("\r\ncontent-length:");
    return p == std::string::npos ? 0 : std::stoul(head.substr(p + 17));
  }

  // The head of the request answered (waits for the answer to be written).
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_.substr(0, request_.find("\r\n\r\n") + 2);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

}  // namespace net::testing
