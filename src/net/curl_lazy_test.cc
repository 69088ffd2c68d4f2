#include "net/curl_lazy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/env.h"
#include "net/http.h"

namespace net {
namespace {

// The loader's own test of the working path is every other test here: each
// request goes through it, with options of every argument kind.
TEST(CurlLazy, LoadsOnFirstUse) { EXPECT_EQ(curlLoadError(), ""); }

// A machine where libcurl.so.4 cannot be loaded: a child of this test
// program, started with a library path whose libcurl.so.4 is no library,
// makes a request. It must get an error naming the reason, not crash.
TEST(CurlLazyDeathTest, ARequestWithoutLibcurlIsAnErrorNamingTheReason) {
  // The child is this program run again, which qemu-user can't do without
  // the kernel's binfmt hook; the loader's behaviour is the same anywhere.
  if (core::lookupEnv("VELMORANE_TEST_EMULATED")) GTEST_SKIP() << "re-running itself needs the processor's own kernel";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Beside the test program, so the child (which runs this test again up
  // to the statement) makes the same file and leaves nothing behind.
  namespace fs = std::filesystem;
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "broken-libcurl";
  fs::create_directories(dir);
  std::ofstream(dir / "libcurl.so.4") << "not a library\n";

  std::optional<std::string> saved = core::lookupEnv("LD_LIBRARY_PATH");
  setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
  auto request = [] {
    Request req;
    req.url = "http://127.0.0.1:9/?token=secret";
    req.headers = {{"Accept", "application/json"}};
    auto r = perform(req);
    std::fprintf(stderr, "%s\n", r.ok() ? "succeeded" : r.error().message().c_str());
    std::_Exit(r.ok() ? 1 : 0);
  };
  EXPECT_EXIT(request(), ::testing::ExitedWithCode(0),
              "^GET http://127.0.0.1:9/: libcurl could not be loaded: .*/broken-libcurl/libcurl.so.4: .+");
  if (saved)
    setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
}  // namespace net
