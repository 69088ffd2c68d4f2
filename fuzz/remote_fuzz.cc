// cp's arguments and the file endpoint's URL. splitRemote must cut an
// argument into a name and a path that give it back whole, and filesURL
// must carry any path, byte for byte, as the one "path" value of a query
// made only of characters that need no further escaping.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "envd/files.h"
#include "net/form.h"

namespace {

const std::string base = "https://sandbox.test";

void fail(const char* what, const std::string& arg) {
  std::fprintf(stderr, "remote_fuzz: %s: %s\n", what, arg.c_str());
  std::abort();
}

bool plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~%+=&").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELMORANE_SANDBOX_URL", base.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string arg(reinterpret_cast<const char*>(data), size);

  envd::RemoteArg r = envd::splitRemote(arg);
  if (r.remote) {
    if (r.name + ":" + r.path != arg) fail("name and path do not give the argument back", arg);
    if (r.name.find_first_of("/\\") != std::string::npos) fail("a local path taken for a computer", arg);
    if (r.name.size() == 1) fail("a drive letter taken for a computer", arg);
  } else {
    if (r.path != arg || !r.name.empty()) fail("a local path changed", arg);
    size_t colon = arg.find(':');
    if (colon != std::string::npos && colon != 1 && arg.find_first_of("/\\") > colon)
      fail("a remote argument taken as local", arg);
  }

  std::string url = envd::filesURL(arg);
  std::string prefix = base + "/files?";
  if (url.compare(0, prefix.size(), prefix) != 0) fail("URL does not start with the endpoint", url);
  std::string query = url.substr(prefix.size());
  for (char c : query)
    if (!plain(c)) fail("unescaped character in the query", url);
  net::Form form = net::decodeForm(query);
  if (form != net::Form{{"path", arg}, {"username", "user"}}) fail("the path did not survive the query", url);
  return 0;
}
