#include "envd/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cmdkit/options.h"
#include "core/format.h"
#include "core/random.h"
#include "core/writer.h"
#include "envd/multipart.h"
#include "envd/runner.h"
#include "envd/vm.h"
#include "net/http.h"
#include "net/form.h"
#include "platform/executable.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace envd {

namespace {

constexpr size_t errorBodyLimit = 512;

// The platform's error for op on path, as the system words it.
core::Error sysError(const char* op, const std::string& path, int err = errno) {
  return core::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The last element of a path separated by any of seps (a remote path by
// slashes, a local one also by the platform's own): trailing separators
// ignored, the root as it is, "." for nothing.
std::string lastElement(std::string p, std::string_view seps = "/") {
  if (p.empty()) return ".";
  while (p.size() > 1 && seps.find(p.back()) != std::string_view::npos) p.pop_back();
  if (p.size() == 1 && seps.find(p[0]) != std::string_view::npos) return p;
  size_t slash = p.find_last_of(seps);
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes now and says whether that worked; the descriptor is gone either way.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// "404 Not Found": the code and the reason phrase, the standard one when
// the server sent none.
std::string statusText(const net::Stream& s) {
  std::string reason = s.reason().empty() ? std::string(net::reasonPhrase(static_cast<int>(s.status()))) : s.reason();
  return std::to_string(s.status()) + (reason.empty() ? "" : " " + reason);
}

// At most errorBodyLimit bytes of a failed reply's body.
std::string errorBody(net::Stream& s) {
  std::string body;
  while (body.size() < errorBodyLimit) {
    auto more = s.read(body);
    if (!more.ok() || !more.value()) break;
  }
  if (body.size() > errorBodyLimit) body.resize(errorBodyLimit);
  return body;
}

core::Result<std::unique_ptr<net::Stream>> request(const api::Computer& computer, net::StreamRequest req) {
  VMClient client = vmClient(computer, "user");
  req.headers = client.transport.apply(req.headers);
  client.limit(req);
  auto s = net::Stream::open(std::move(req));
  if (!s.ok()) return s.error();
  if (core::Error e = (*s)->waitHeaders()) return e;
  return std::move(s.value());
}

// Where a download's bytes go. For a regular file (or none yet) they go to
// a temporary file beside it, so that the target only ever changes to the
// whole download; a device, a pipe and the like take the bytes directly, as
// a rename would put a file in their place.
struct DownloadTarget {
  std::string path;  // the file named (through links)
  Fd file;           // the bytes go here: the temporary file, or the target itself
  std::string temp;  // empty when the bytes go straight to the target
  // The existing file, open for writing, when the finished download must be
  // copied into it: a rename would leave its other hard links with the old
  // bytes, or give it this user as its owner.
  Fd into;
  // An interrupt removes the temporary file too: a hidden file as large as
  // the part of the download that came must not be left behind.
  platform::Cleanup removal;
};

// An existing file is only replaced when this user could write to it: a
// read-only file, or another user's, in a directory this user may write to
// would otherwise be swapped for one of this user's own.
core::Error openTarget(DownloadTarget& t) {
  struct stat st {};
  bool exists = ::stat(t.path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return sysError("open", t.path);
  if (exists && !S_ISREG(st.st_mode)) {
    t.file = Fd(::open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return t.file.get() < 0 ? sysError("open", t.path) : core::Error();
  }
  if (exists) {
    // Through a link, the file it names is the one replaced.
    t.path = platform::resolvedPath(t.path);
    // Opened now, without truncating, so a refusal comes before the transfer.
    t.into = Fd(::open(t.path.c_str(), O_WRONLY | O_CLOEXEC));
    if (t.into.get() < 0) return sysError("open", t.path);
  }
  size_t slash = t.path.find_last_of(platform::pathSeparators());
  std::string dir = slash == std::string::npos ? "" : t.path.substr(0, slash + 1);
  for (int tries = 0;; tries++) {
    auto tag = core::randomHex(6);
    if (!tag.ok()) return tag.error();
    t.temp = dir + "." + lastElement(t.path, platform::pathSeparators()) + "." + *tag + ".download";
    // Readable too: a download copied into the target is read back from here.
    platform::HoldInterrupts made;
    t.file = Fd(::open(t.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (t.file.get() >= 0) {
      t.removal.set([temp = t.temp] { ::unlink(temp.c_str()); });
      break;
    }
    if (errno != EEXIST || tries == 8) {
      int err = errno;
      t.temp.clear();
      // The error names the file asked for, not the temporary one.
      return sysError("open", t.path, err);
    }
  }
  if (!exists) return {};
  struct stat fresh {};
  bool same = ::fstat(t.file.get(), &fresh) == 0 && st.st_nlink == 1 && st.st_uid == fresh.st_uid &&
              st.st_gid == fresh.st_gid;
  if (same) {
    // A rename gives the same file back; it keeps the mode, as writing over it would.
    platform::setMode(t.file.get(), st.st_mode & 07777);
    t.into.close();
  }
  return {};
}

// Writes the whole download, size bytes read back from from, over the file
// into, and cuts it to that size. The space is reserved first where the file
// system can, so that a full disk is found before the file is touched.
core::Error copyInto(int from, int into, uint64_t size, const std::string& path) {
  if (!platform::reserve(into, size)) return sysError("write", path);
  std::string buf(1 << 20, '\0');
  for (uint64_t at = 0; at < size;) {
    int64_t n = platform::readAt(from, buf.data(), std::min<uint64_t>(buf.size(), size - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? sysError("read", path) : core::Error("read " + path + ": the download got shorter");
    if (platform::writeAt(into, buf.data(), static_cast<size_t>(n), at) != n) return sysError("write", path);
    at += static_cast<uint64_t>(n);
  }
  if (::ftruncate(into, static_cast<off_t>(size)) != 0) return sysError("write", path);
  return {};
}

// Gathers the blocks of a transfer, which libcurl hands over 16 KiB at a
// time, into writes of a megabyte: a system call per block costs more than
// copying it.
class BatchedFile {
 public:
  BatchedFile(int fd, const std::string& path) : fd_(fd), path_(path) { buf_.reserve(capacity); }

  core::Error write(std::string_view block) {
    if (buf_.size() + block.size() > capacity)
      if (core::Error e = flush()) return e;
    if (block.size() >= capacity) return put(block);
    buf_.append(block);
    return {};
  }

  core::Error flush() {
    core::Error e = put(buf_);
    buf_.clear();
    return e;
  }

 private:
  static constexpr size_t capacity = size_t{1} << 20;

  core::Error put(std::string_view data) {
    return core::writeAll(fd_, data) ? core::Error() : sysError("write", path_);
  }

  int fd_;
  const std::string& path_;
  std::string buf_;
};

// A file's bytes from offset on: up to limit of them, or to the end when
// limit is unset. A file that ends before limit fails rather than sending
// less than was promised.
struct FileRange {
  int fd;
  std::string path;
  uint64_t offset;
  std::optional<uint64_t> limit;
  uint64_t read = 0;

  core::Result<size_t> next(char* buf, size_t cap) {
    if (limit) cap = static_cast<size_t>(std::min<uint64_t>(cap, *limit - read));
    if (cap == 0) return size_t{0};
    for (;;) {
      // A pipe or a device can only be read in order; a file, at any offset.
      int64_t n = limit ? platform::readAt(fd, buf, cap, offset + read) : ::read(fd, buf, cap);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysError("read", path);
      if (n == 0 && limit) return core::Error("read " + path + ": the file got shorter while it was sent");
      read += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
  }
};


std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string joinCommand(const std::vector<std::string>& parts, const std::string& dest) {
  // A relative name such as "-odd.bin" would read as an option to cat and rm.
  auto word = [](const std::string& path) { return cmdkit::shellQuote(path.empty() || path[0] == '/' ? path : "./" + path); };
  std::string names;
  for (const auto& p : parts) names += (names.empty() ? "" : " ") + word(p);
  return "cat " + names + " > " + word(dest) + " && rm " + names;
}

std::string filesURL(const std::string& path) {
  return sandboxURL() + "/files?" + net::encodeForm({{"path", path}, {"username", "user"}});
}

RemoteArg splitRemote(const std::string& arg) {
  size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 1) return {"", arg, false};
  std::string name = arg.substr(0, colon);
  if (name.find_first_of("/\\") != std::string::npos) return {"", arg, false};
  return {name, arg.substr(colon + 1), true};
}

namespace {

// The GET of remote, its reply accepted: anything but 200 is the error.
core::Result<std::unique_ptr<net::Stream>> getFile(const api::Computer& computer, const std::string& remote) {
  net::StreamRequest req;
  req.method = "GET";
  req.url = filesURL(remote);
  auto s = request(computer, std::move(req));
  if (!s.ok()) return s.error();
  net::Stream& body = **s;
  if (body.status() != 200)
    return core::Error("download " + remote + ": " + statusText(body) + " " + errorBody(body));
  return std::move(s.value());
}

}  // namespace

core::Error fetch(const api::Computer& computer, const std::string& remote, const net::BodySink& sink,
                  uint64_t* total) {
  auto s = getFile(computer, remote);
  if (!s.ok()) return s.error();
  net::Stream& body = **s;
  if (auto len = body.header("Content-Length"); len && total) *total = std::strtoull(len->c_str(), nullptr, 10);
  return body.readAll(sink);
}

core::Error download(const api::Computer& computer, const std::string& remote, const std::string& local,
                     const Progress& progress) {
  // Nothing is created unless the file is really coming.
  auto s = getFile(computer, remote);
  if (!s.ok()) return s.error();
  net::Stream& body = **s;

  std::string target = local;
  struct stat st {};
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    target = local + (local.back() == '/' ? "" : "/") + lastElement(remote);
  DownloadTarget t;
  t.path = target;
  if (core::Error e = openTarget(t)) return e;
  // Until it has taken the target's place, the temporary file goes with
  // every way out.
  struct Sweep {
    const std::string& temp;
    bool keep = false;
    ~Sweep() {
      if (!keep && !temp.empty()) ::unlink(temp.c_str());
    }
  } sweep{t.temp};

  uint64_t total = 0;
  if (auto len = body.header("Content-Length")) total = std::strtoull(len->c_str(), nullptr, 10);
  uint64_t done = 0;
  // Blocks go to the file as they come off the socket: pausing the transfer
  // for a reader to come back would stall the sender.
  BatchedFile out(t.file.get(), t.path);
  core::Error copied = body.readAll([&](std::string_view block) -> core::Error {
    if (core::Error e = out.write(block)) return e;
    done += block.size();
    if (progress) progress(done, total);
    return {};
  });
  if (copied) return copied;
  if (core::Error e = out.flush()) return e;
  if (t.into.get() >= 0) {
    if (core::Error e = copyInto(t.file.get(), t.into.get(), done, t.path)) return e;
    if (!t.into.close()) return sysError("close", t.path);
    return {};
  }
  if (!t.file.close()) return sysError("close", t.path);
  if (t.temp.empty()) return {};
  // Over the old file in one step, also where the system would refuse to rename onto it.
  if (core::Error e = platform::renameFile(t.temp, t.path)) return e;
  sweep.keep = true;
  return {};
}

core::Error postFile(const api::Computer& computer, const Reader& reader, const std::string& local,
                     const std::string& remote) {
  auto boundary = core::randomHex(30);
  if (!boundary.ok()) return boundary.error();
  auto body = std::make_shared<MultipartBody>(reader, *boundary, lastElement(local, platform::pathSeparators()));
  net::StreamRequest req;
  req.url = filesURL(remote);
  req.headers = {{"Content-Type", "multipart/form-data; boundary=" + *boundary}};
  req.bodySource = [body](char* buf, size_t cap) { return body->next(buf, cap); };
  auto s = request(computer, std::move(req));
  if (!s.ok()) return s.error();
  if ((*s)->status() == 200) return {};
  return core::Error("upload " + local + ": " + statusText(**s) + " " + errorBody(**s));
}

core::Error upload(const api::Computer& computer, const std::string& local, const std::string& remote,
                   const Progress& progress) {
  Fd file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return sysError("open", local);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return sysError("stat", local);
  // Only a regular file has a size to hold it to; a pipe is read to its end.
  bool regular = S_ISREG(st.st_mode);
  uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;

  std::string dest = remote;
  if (dest.empty() || dest.back() == '/') dest += lastElement(local, platform::pathSeparators());

  // Sends [offset, offset+limit) of the file, counting it towards the progress.
  auto send = [&](const std::string& to, uint64_t offset, std::optional<uint64_t> limit) {
    FileRange range{file.get(), local, offset, limit};
    Reader reader = [&](char* buf, size_t cap) -> core::Result<size_t> {
      auto n = range.next(buf, cap);
      if (n.ok() && progress) progress(offset + range.read, size);
      return n;
    };
    return postFile(computer, reader, local, to);
  };

  if (size <= partSize) return send(dest, 0, regular ? std::optional<uint64_t>(size) : std::nullopt);

  std::vector<std::string> parts;
  for (uint64_t index = 0; index * partSize < size; index++) {
    uint64_t offset = index * partSize;
    parts.push_back(dest + ".vl-part-" + std::to_string(index));
    if (core::Error e = send(parts.back(), offset, std::min(partSize, size - offset))) return e;
  }

  core::StringWriter errors;
  core::Outcome joined = runIn(computer, "user", joinCommand(parts, dest), nullptr, &errors);
  if (!joined.err && joined.code == 0) return {};
  std::string why = joined.err ? joined.err.message() : core::format("exit code %d", joined.code);
  return core::Error("upload " + local + ": joining parts: " + why + " " + trimEnd(errors.out));
}

}  // namespace envd
