// An upload's multipart body for any file name, file bytes and read sizes:
// the header line must hold no line break, its quoted file name must read
// back as the name (line breaks as %0D and %0A), and the body must be
// exactly head, file bytes, tail.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "envd/multipart.h"

namespace {

void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "multipart_fuzz: %s: %s\n", what, name.c_str());
  std::abort();
}

// Reads a quoted string at the front of s (backslash escapes any byte);
// false when it does not end with the quote that ends s.
bool unquote(std::string_view s, std::string& out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '"') return false;
    if (s[i] == '\\') {
      if (++i + 1 >= s.size()) return false;
    }
    out += s[i];
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(256);
  std::string file = in.ConsumeRandomLengthString(4096);
  const std::string boundary = "0123456789abcdef";

  std::string quoted = envd::quotedFileName(name);
  if (quoted.find_first_of("\r\n") != std::string::npos) fail("a line break in the header", name);
  std::string back, want;
  if (!unquote(quoted, back)) fail("not one quoted string", name);
  for (char c : name) want += c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
  if (back != want) fail("the name changed", name);

  size_t at = 0;
  net::BodySource reader = [&](char* buf, size_t cap) -> core::Result<size_t> {
    size_t n = std::min(cap, file.size() - at);
    std::memcpy(buf, file.data() + at, n);
    at += n;
    return n;
  };
  envd::MultipartBody body(reader, boundary, name);
  std::string got;
  std::string buf;
  for (;;) {
    size_t cap = in.ConsumeIntegralInRange<size_t>(1, 300);
    buf.resize(cap);
    auto n = body.next(buf.data(), cap);
    if (!n.ok()) fail("a read failed", name);
    if (*n > cap) fail("wrote past the buffer", name);
    if (*n == 0) break;
    got.append(buf, 0, *n);
  }
  std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + quoted +
                     "\r\nContent-Type: application/octet-stream\r\n\r\n";
  if (got != head + file + "\r\n--" + boundary + "--\r\n") fail("body is not head, bytes, tail", name);
  return 0;
}
