// Commands that make no request start without the libraries only requests,
// hashes or loopback servers need: run with a library path where those are
// files the loader cannot use, the program would not start at all (or would
// fail) if it linked or opened any of them.
#include <fstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::velmorane;

TEST(Startup, OfflineCommandsLoadNoNetworkLibrary) {
  std::string dir = e2e::tempDir("broken-libs");
  for (const char* name : {"libcurl.so.4", "libprotobuf.so.32", "libprotobuf-lite.so.32", "libcpp-httplib.so.0.11",
                           "libssl.so.3", "libcrypto.so.3", "libbrotlicommon.so.1", "libbrotlidec.so.1",
                           "libbrotlienc.so.1", "libz.so.1", "libarchive.so.13"})
    std::ofstream(dir + "/" + name) << "not a library\n";

  for (const char* command : {"version", "help", "ls"}) {
    auto plain = velmorane({command}, e2e::baseEnv());
    e2e::Env env = e2e::baseEnv();
    env["LD_LIBRARY_PATH"] = dir;
    auto r = velmorane({command}, env);
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_EQ(r.out, plain.out) << command;
    EXPECT_EQ(r.err, plain.err) << command;
  }
}

}  // namespace
