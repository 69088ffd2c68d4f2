// Files in a computer: small ones through the model (read_file,
// write_file), large ones between a path on this machine and one in the
// computer (upload, download).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "cmdkit/options.h"
#include "core/format.h"
#include "envd/files.h"
#include "envd/runner.h"
#include "envd/vm.h"
#include "mcp/encoding.h"
#include "mcp/target.h"
#include "mcp/tools.h"
#include "platform/file_io.h"

namespace mcp {

namespace {

// These two count raw file bytes. readFile does not check readCap itself: it enters as the maximum
// of length in the input schema.
constexpr int64_t readCap = 1 << 20;
constexpr int64_t readDefault = 256 * 1024;
// Applies after decoding. 8 MiB in base64 take about 11.2 million characters, which fit in the 12
// << 20 (12582912) the schema allows for content.
constexpr size_t writeCap = 8 << 20;

ToolResult fail(const core::Error& e) { return toolError(e.message()); }

// A directory in the computer at path: a file is never written over one.
core::Error refuseRemoteDirectory(const api::Computer& c, const std::string& path) {
  if (!path.empty() && path.back() == '/')
    return core::Error(path + " names a directory in the computer; give the file's whole path");
  // Quoting keeps a path with spaces or shell characters one word. Exit code 0 means a directory;
  // other codes, as for a path that does not exist yet, let the write go on.
  auto r = envd::runIn(c, "user", "test -d " + cmdkit::shellQuote(path), nullptr, nullptr);
  if (r.err) return r.err;
  if (r.code == 0) return core::Error(path + " is a directory in the computer; give the file's whole path");
  return {};
}

// stat follows links, so a link to a directory counts as one. A missing path gives false, which
// lets download go on to a new file.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A local path as the report names it: absolute, so the model knows where
// it is whatever this server's working directory was.
std::string absolute(const std::string& path) { return platform::resolvedPath(path); }

int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Streams the file through a callback that skips to offset and keeps at most length bytes, then
// picks the encoding from the bytes themselves: UTF-8 text as it is, otherwise base64.
ToolResult readFile(const core::Json& args, CallContext&) {
  std::string path = args["path"];
  // Unsigned from here on: a negative number would wrap to a huge one, so the schema's minimums of
  // 0 and 1 matter.
  uint64_t offset = args.value("offset", int64_t{0});
  uint64_t length = args.value("length", readDefault);
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, args["computer"].get<std::string>());
  if (!c.ok()) return fail(c.error());

  std::string data;
  // seen counts the file bytes received, skipped ones included; a total of 0 is read below as
  // unknown.
  uint64_t seen = 0, total = 0;
  bool more = false;
  // The transfer stops once the wanted bytes are in: a large file is
  // never held, nor read to its end.
  static const core::Error enough("enough");
  core::Error e = envd::fetch(*c, path, [&](std::string_view block) -> core::Error {
    uint64_t start = seen;
    seen += block.size();
    if (seen <= offset) return {};
    // With offset 10 and blocks of 8 bytes, the first block is skipped whole; the second starts at
    // 8, so from is 2 and the piece begins at byte 10.
    size_t from = offset > start ? static_cast<size_t>(offset - start) : 0;
    // data never grows past length, so this cannot wrap below zero; it is 0 once the range is
    // full.
    size_t want = static_cast<size_t>(length - data.size());
    std::string_view piece = block.substr(from);
    data.append(piece.substr(0, want));
    // A byte beyond the range proves that the file goes on. When a block ends exactly at the
    // range, the transfer continues until a further block or the end decides it.
    if (piece.size() > want) {
      more = true;
      return enough;
    }
    return {};
  }, &total);
  // enough is the callback's own stop signal, so it is told apart from a failed transfer.
  if (e && !core::is(e, enough)) return fail(e);
  if (total > offset + data.size()) more = true;

  core::Json out = core::Json::object();
  out["path"] = path;
  out["offset"] = offset;
  // With total at 0 and more bytes to come the size is not known, and the field is left out.
  if (total || !more) out["size"] = total ? total : offset + data.size();
  size_t textLen = textLength(data, more);
  if (textLen != std::string::npos) {
    // Drops a character cut at the end of the range: if the data stops after the first byte of a
    // two-byte character, that byte is left out.
    data.resize(textLen);
    out["encoding"] = "utf8";
    out["content"] = data;
  } else {
    out["encoding"] = "base64";
    out["content"] = envd::base64(data);
  }
  // Counted after the trim and before base64, so offset + length is where the next read starts.
  out["length"] = data.size();
  out["more"] = more;
  return toolData(out);
}

// Checks the arguments before it connects, so bad input leaves the computer untouched; then
// refuses a directory, writes the content and sets the mode last.
ToolResult writeFile(const core::Json& args, CallContext&) {
  std::string path = args["path"];
  std::string encoding = args.value("encoding", "utf8");
  std::string content = args["content"];
  if (encoding == "base64") {
    auto bytes = decodeBase64(content);
    if (!bytes) return toolError("content is not base64 (standard alphabet, no white space)");
    content = std::move(*bytes);
  }
  if (content.size() > writeCap) return toolError("content is over 8 MiB; put large files in place with upload");
  std::string mode = args.value("mode", "");
  // Three or four octal digits and nothing else, which also lets mode stand unquoted in the chmod
  // command below.
  if (!mode.empty() && (mode.size() < 3 || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos))
    return toolError("mode: octal permission bits such as 644 or 0755");

  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, args["computer"].get<std::string>());
  if (!c.ok()) return fail(c.error());
  if (core::Error e = refuseRemoteDirectory(*c, path)) return fail(e);
  size_t at = 0;
  // Hands out content in pieces of at most cap bytes; at keeps the position between calls, and the
  // result is 0 once the content is used up.
  envd::Reader reader = [&](char* buf, size_t cap) -> core::Result<size_t> {
    size_t n = std::min(cap, content.size() - at);
    std::copy_n(content.data() + at, n, buf);
    at += n;
    return n;
  };
  if (core::Error e = envd::postFile(*c, reader, path, path)) return fail(e);
  // chmod needs the file in place. If it fails, the tool reports an error although the new content
  // is already written.
  if (!mode.empty()) {
    core::StringWriter errText;
    auto r = envd::runIn(*c, "user", "chmod " + mode + " " + cmdkit::shellQuote(path), nullptr, &errText);
    if (r.err) return fail(r.err);
    if (r.code != 0) return toolError("chmod: " + errText.out);
  }
  core::Json out = {{"path", path}, {"bytes", content.size()}};
  if (!mode.empty()) out["mode"] = mode;
  return toolData(out);
}

// Looks at the local file first, so a wrong local path is reported without a connection. stat
// follows links: a link to a regular file is accepted.
ToolResult upload(const core::Json& args, CallContext&) {
  std::string local = args["local_path"], remote = args["remote_path"];
  struct stat ls {};
  if (::stat(local.c_str(), &ls) != 0) return toolError(local + ": no such file on this machine");
  if (!S_ISREG(ls.st_mode)) return toolError(local + " is not a regular file; upload copies one file");
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, args["computer"].get<std::string>());
  if (!c.ok()) return fail(c.error());
  if (core::Error e = refuseRemoteDirectory(*c, remote)) return fail(e);
  if (core::Error e = envd::upload(*c, local, remote)) return fail(e);
  return toolData({{"local_path", absolute(local)}, {"remote_path", remote}, {"bytes", static_cast<int64_t>(ls.st_size)}});
}

ToolResult download(const core::Json& args, CallContext&) {
  std::string local = args["local_path"], remote = args["remote_path"];
  if (isDirectory(local)) return toolError(local + " is a directory on this machine; give the file's whole path");
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, args["computer"].get<std::string>());
  if (!c.ok()) return fail(c.error());
  if (core::Error e = envd::download(*c, remote, local)) return fail(e);
  // The size comes from the file now on disk, after the transfer, since nothing here knew it
  // before.
  return toolData({{"remote_path", remote}, {"local_path", absolute(local)}, {"bytes", fileSize(local)}});
}

}  // namespace

// Declares the four tools; each entry holds name, title, description, input schema, output schema
// and handler, in that order. The sizes named in the descriptions are plain text, to be kept in
// step with the constants above.
std::vector<Tool> fileTools() {
  core::Json path = {{"type", "string"},
                     {"description", "path inside the computer (relative paths start at the user's home)"},
                     {"minLength", 1}};
  core::Json localPath = {{"type", "string"},
                          {"description", "path on the machine this server runs on (best absolute)"},
                          {"minLength", 1}};
  core::Json remotePath = {{"type", "string"},
                           {"description", "the file's whole path inside the computer"},
                           {"minLength", 1}};
  // Output schema shared by upload and download, whose results carry the same three fields.
  core::Json transfer = {{"type", "object"},
                         {"properties",
                          {{"local_path", schema::text("absolute path on this machine")},
                           {"remote_path", schema::text("path inside the computer")},
                           {"bytes", {{"type", "integer"}, {"description", "bytes written"}}}}},
                         {"required", {"local_path", "remote_path", "bytes"}}};
  return {
      {"read_file", "Read a file",
       "Read a file inside a computer: up to 1 MiB from a byte offset (default: the first 256 KiB). Text comes back "
       "as UTF-8 (encoding utf8), anything else as base64 (encoding base64); more tells whether the file goes on "
       "past what was returned. For large files use download instead.",
       schema::object({{"computer", schema::computer()},
                       {"path", path},
                       {"offset", schema::integer("byte offset to start at (default 0)", 0, int64_t{1} << 50)},
                       {"length", schema::integer("bytes to read at most (default 262144, at most 1048576)", 1, readCap)}},
                      {"computer", "path"}),
       {{"type", "object"},
        {"properties",
         {{"path", schema::text("the path read")},
          {"offset", {{"type", "integer"}}},
          {"length", {{"type", "integer"}, {"description", "bytes returned"}}},
          {"size", {{"type", "integer"}, {"description", "the file's size, when known"}}},
          {"encoding", schema::oneOf("how content is written", {"utf8", "base64"})},
          {"content", schema::text("the bytes read")},
          {"more", schema::boolean("true when the file goes on past what was returned")}}},
        {"required", {"path", "offset", "length", "encoding", "content", "more"}}},
       readFile},
      {"write_file", "Write a file",
       "Write a whole file inside a computer, creating missing directories and replacing an existing file (never a "
       "directory). Content is UTF-8 text, or base64 with encoding base64 for binary data; at most 8 MiB (use upload "
       "for more). mode sets the permission bits, e.g. 755 for a script.",
       schema::object({{"computer", schema::computer()},
                       {"path", path},
                       {"content", {{"type", "string"}, {"description", "the file's content"}, {"maxLength", 12 << 20}}},
                       {"encoding", schema::oneOf("utf8 (default) or base64", {"utf8", "base64"})},
                       {"mode", schema::text("octal permission bits, e.g. 644 or 755")}},
                      {"computer", "path", "content"}),
       {{"type", "object"},
        {"properties", {{"path", schema::text("the path written")}, {"bytes", {{"type", "integer"}}}, {"mode", schema::text("")}}},
        {"required", {"path", "bytes"}}},
       writeFile},
      {"upload", "Upload a file",
       "Copy a file from this machine (where the server runs) into a computer, for files too large to pass through "
       "the conversation. Any size; missing directories are created and an existing file is replaced, a directory "
       "never. Returns what was written.",
       schema::object({{"computer", schema::computer()}, {"local_path", localPath}, {"remote_path", remotePath}},
                      {"computer", "local_path", "remote_path"}),
       transfer, upload},
      {"download", "Download a file",
       "Copy a file from a computer to this machine (where the server runs), for files too large to pass through the "
       "conversation. An existing local file is replaced, a directory never. Returns what was written.",
       schema::object({{"computer", schema::computer()}, {"remote_path", remotePath}, {"local_path", localPath}},
                      {"computer", "remote_path", "local_path"}),
       transfer, download},
  };
}

}  // namespace mcp
