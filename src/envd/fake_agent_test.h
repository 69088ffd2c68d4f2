#pragma once
// A loopback stand-in for a computer's agent behind the proxy: it records
// what the client sends and answers each procedure with a scripted reply.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <libdeflate.h>

#include "envd/envelope.h"
#include "envd/process_messages.h"

namespace envd::testing {

struct Recorded {
  std::string path;
  httplib::Headers headers;
  std::string body;
};

class FakeAgent {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Without keepAlive each connection closes after one reply, so that the
  // client's connection cache holds nothing that delays the server's stop.
  explicit FakeAgent(bool keepAlive = false) {
    if (!keepAlive) srv_.set_keep_alive_max_count(1);
    for (const char* m : {"Start", "SendInput", "Update"}) {
      std::string path = std::string("/process.Process/") + m;
      srv_.Post(path, [this, path](const httplib::Request& req, httplib::Response& res) {
        Handler h;
        {
          std::lock_guard<std::mutex> g(mu_);
          requests_.push_back({req.path, req.headers, req.body});
          h = handlers_[path];
        }
        cv_.notify_all();
        if (h) h(req, res);
      });
    }
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
  }
  ~FakeAgent() { stop(); }
  // Stops serving and waits for every handler to return: a test calls it
  // before the locals its handlers use go away.
  void stop() {
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void on(const std::string& method, Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handlers_["/process.Process/" + method] = std::move(h);
  }
  std::vector<Recorded> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  // Waits until n requests have come in.
  bool waitRequests(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  std::vector<Recorded> requests_;
};

// One reply envelope holding a process event.
inline std::string event(const std::function<void(process::ProcessEvent&)>& fill, uint8_t flags = 0) {
  process::StartResponse r;
  fill(*r.mutable_event());
  return envelope(flags, r.SerializeAsString());
}
inline std::string startEv(uint32_t pid) {
  return event([&](process::ProcessEvent& e) { e.mutable_start()->set_pid(pid); });
}
inline std::string stdoutEv(const std::string& s) {
  return event([&](process::ProcessEvent& e) { e.mutable_data()->set_stdout(s); });
}
inline std::string stderrEv(const std::string& s) {
  return event([&](process::ProcessEvent& e) { e.mutable_data()->set_stderr(s); });
}
inline std::string ptyEv(const std::string& s) {
  return event([&](process::ProcessEvent& e) { e.mutable_data()->set_pty(s); });
}
inline std::string keepaliveEv() {
  return event([&](process::ProcessEvent& e) { e.mutable_keepalive(); });
}
inline std::string endEv(int code, bool exited = true, const char* error = nullptr) {
  return event([&](process::ProcessEvent& e) {
    auto* end = e.mutable_end();
    end->set_exit_code(code);
    end->set_exited(exited);
    end->set_status(exited ? "exit status" : "");
    if (error) end->set_error(error);
  });
}
inline std::string gzip(const std::string& in, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

inline std::string endStream(const std::string& json = "{}") { return envelope(flagEndStream, json); }

// A streamed reply written as chunks; without finish the connection drops
// before the closing chunk.
inline void chunked(httplib::Response& res, std::vector<std::string> parts, bool finish = true,
                    const char* type = "application/connect+proto") {
  res.set_chunked_content_provider(type, [parts, finish](size_t, httplib::DataSink& sink) {
    for (const auto& p : parts) sink.write(p.data(), p.size());
    if (finish) sink.done();
    return finish;
  });
}

}  // namespace envd::testing
