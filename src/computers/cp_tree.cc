#include "computers/cp_tree.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "cmdkit/options.h"
#include "core/format.h"
#include "envd/input.h"
#include "envd/remote_process.h"
#include "envd/runner.h"
#include "tree/pack.h"
#include "tree/pipe.h"
#include "tree/unpack.h"

namespace computers {

namespace fs = std::filesystem;

namespace {

// A word for the remote shell that no command reads as an option, and that
// `cd` doesn't take for "the directory before". A leading ~/ is the home, as
// a single file's copy takes it; quoted, it would be a folder named "~".
std::string pathWord(const std::string& path) {
  if (path == "~" || path.starts_with("~/")) return "\"$HOME\"" + cmdkit::shellQuote(path.substr(1));
  return cmdkit::shellQuote(path.empty() || path[0] == '/' ? path : "./" + path);
}

// Keeps the first bytes of a command's error output: enough to explain a
// failure, never a whole flood of warnings.
class Capped : public core::Writer {
 public:
  core::Error write(std::string_view data) override {
    if (out.size() < limit) out.append(data.substr(0, limit - out.size()));
    return {};
  }
  std::string text() const {
    std::string t = out;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
  }
  static constexpr size_t limit = 4096;
  std::string out;
};

// The error for members left out, naming the first few.
core::Error notCopied(const std::vector<std::string>& skipped) {
  std::string text = core::format("%d %s not copied:", static_cast<int>(skipped.size()),
                                  skipped.size() == 1 ? "entry was" : "entries were");
  const size_t shown = 10;
  for (size_t i = 0; i < skipped.size() && i < shown; i++) text += "\n  " + skipped[i];
  if (skipped.size() > shown) text += core::format("\n  and %d more", static_cast<int>(skipped.size() - shown));
  return core::Error(text);
}

// The tar stream on its way from the packing task to the command's input.
class PipeInput : public envd::Input {
 public:
  explicit PipeInput(tree::BytePipe& pipe) : pipe_(pipe) {}
  // Whole messages: the tar writer hands over one 10 KiB block at a time,
  // and every message costs the agent about as much as its bytes.
  core::Result<size_t> read(char* buf, size_t cap) override { return pipe_.read(buf, cap, cap); }
  void interrupt() override { pipe_.close(core::Error("the copy was stopped")); }

 private:
  tree::BytePipe& pipe_;
};

// Where the command's output (the tar stream) goes: the unpacking task,
// started with the first byte, once the remote is known to be a directory.
class UnpackSink : public core::Writer {
 public:
  UnpackSink(std::string target, const envd::Progress& progress, net::Cancel& stop)
      : target_(std::move(target)), progress_(progress), stop_(stop) {}
  ~UnpackSink() override { finish(core::Error("the copy was stopped")); }

  core::Error write(std::string_view data) override {
    if (data.empty() || failed_) return {};
    if (!started_ && !start()) return {};
    if (!pipe_.write(data)) {
      // The archive ended: what follows is its padding.
      if (unpacked_) return {};
      // The unpacking failed: its error says why; the command is stopped.
      failed_ = true;
      stop_.cancel();
      return {};
    }
    done_ += data.size();
    if (progress_) progress_(done_, 0);
    return {};
  }

  bool started() const { return started_; }

  // Ends the stream (cut short unless why is empty) and waits for the
  // unpacking; its error, or the local error that stopped the copy.
  core::Error finish(core::Error why) {
    pipe_.close(std::move(why));
    if (worker_.joinable()) worker_.join();
    return error_;
  }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  bool start() {
    started_ = true;
    std::error_code ec;
    bool made = fs::create_directory(target_, ec);
    if (ec) {
      error_ = core::Error("mkdir " + target_ + ": " + ec.message());
      failed_ = true;
      stop_.cancel();
      return false;
    }
    worker_ = std::thread([this, made] {
      core::Error e = tree::unpack([this](char* buf, size_t cap) { return pipe_.read(buf, cap); }, target_, made, skipped_);
      error_ = e;
      unpacked_ = !e;
      // Whatever is still coming is not taken any more.
      pipe_.close(core::Error("unpacking stopped"));
    });
    return true;
  }

  std::string target_;
  const envd::Progress& progress_;
  net::Cancel& stop_;
  tree::BytePipe pipe_;
  std::thread worker_;
  bool started_ = false;
  bool failed_ = false;
  std::atomic<bool> unpacked_ = false;
  uint64_t done_ = 0;
  core::Error error_;
  std::vector<std::string> skipped_;
};

}  // namespace

std::string treeName(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  return parts.empty() || parts.back() == ".." ? "" : parts.back();
}

std::string unpackCommand(const std::string& remote, const std::string& base) {
  std::string dest;
  if (remote.empty()) {
    dest = "d=" + pathWord(base);
  } else if (remote.back() == '/') {
    dest = "d=" + pathWord(remote + base);
  } else {
    dest = "d=" + pathWord(remote) + "; if [ -d \"$d\" ]; then d=" + pathWord(remote + "/" + base) + "; fi";
  }
  // -p keeps the modes as sent; owners are the user's own. Without -P, tar
  // strips a leading "/" and skips members with "..".
  return dest + "; mkdir -p -- \"$d\" && cd -- \"$d\" && exec tar -x -p --no-same-owner -f -";
}

std::string packCommand(const std::string& remote) {
  std::string p = "p=" + pathWord(remote.empty() ? "." : remote);
  return p + "; if [ -e \"$p\" ] && [ ! -d \"$p\" ]; then exit " + std::to_string(notDirectoryCode) +
         "; fi; cd -- \"$p\" && exec tar -c -f - .";
}

core::Error uploadTree(const api::Computer& computer, const std::string& local, const std::string& remote,
                       const envd::Progress& progress) {
  std::error_code ec;
  if (!fs::is_directory(local, ec)) return envd::upload(computer, local, remote, progress);
  fs::path full = fs::absolute(local, ec).lexically_normal();
  std::string base = full.has_filename() ? full.filename().string() : full.parent_path().filename().string();
  if (base.empty()) base = ".";

  uint64_t total = progress ? tree::treeBytes(local) : 0;
  tree::BytePipe pipe;
  std::vector<std::string> skipped;
  core::Error packed;
  std::thread packer([&] {
    packed = tree::pack(local, [&](std::string_view b) { return pipe.write(b); }, skipped, [&](uint64_t done) {
      if (progress) progress(done, total);
    });
    pipe.close(packed);
  });
  PipeInput input(pipe);
  Capped errors;
  core::Outcome r = envd::runWithInput(computer, "user", unpackCommand(remote, base), input, nullptr, &errors);
  pipe.close(core::Error("the copy was stopped"));
  packer.join();
  // A local failure stopped the stream: it is the cause, not the cut input.
  if (packed && r.err) return core::Error("upload " + local + ": " + packed.message());
  if (r.err) return r.err;
  if (r.code != 0)
    return core::Error("upload " + local + ": " +
                       (errors.text().empty() ? core::format("tar exited with code %d", r.code) : errors.text()));
  if (!skipped.empty()) return notCopied(skipped);
  return {};
}

core::Error downloadTree(const api::Computer& computer, const std::string& remote, const std::string& local,
                         const envd::Progress& progress) {
  std::string target = local;
  std::error_code ec;
  if (fs::is_directory(local, ec)) {
    std::string name = treeName(remote);
    if (!name.empty()) target = (fs::path(local) / name).string();
  }

  envd::ProcessClient client = envd::NewProcessClient(envd::vmClient(computer, "user"), envd::sandboxURL());
  auto stop = std::make_shared<net::Cancel>();
  auto stream = envd::startProcess(client, envd::commandRequest(packCommand(remote)), envd::Starter::runner, stop);
  if (!stream.ok()) return stream.error();
  std::optional<envd::RemoteProcess> packer;
  if (uint32_t pid = stream.value()->msg().event().start().pid()) packer.emplace(client, pid);
  UnpackSink sink(target, progress, *stop);
  Capped errors;
  core::Outcome r = envd::drain(*stream.value(), &sink, &errors);
  if (packer) packer->settled();
  bool whole = !r.err && r.code == 0;
  core::Error unpacked = sink.finish(whole ? core::Error() : core::Error("the copy was cut short"));
  if (unpacked) return core::Error("download " + remote + ": " + unpacked.message());
  if (r.err) return r.err;
  if (r.code == notDirectoryCode && !sink.started()) return envd::download(computer, remote, local, progress);
  if (r.code != 0)
    return core::Error("download " + remote + ": " +
                       (errors.text().empty() ? core::format("tar exited with code %d", r.code) : errors.text()));
  if (!sink.started()) return core::Error("download " + remote + ": no data came");
  if (!sink.skipped().empty()) return notCopied(sink.skipped());
  return {};
}

}  // namespace computers
