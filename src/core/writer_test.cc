#include "core/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace core {
namespace {

// A terminal's non-blocking flag is shared by every program using it, so
// standard output can be non-blocking without this program asking: a full
// buffer is waited out, not reported as a failure or dropped.
TEST(Writer, ANonBlockingDescriptorIsWaitedForAndGetsEverything) {
  const std::string data(size_t{4} << 20, 'x');
  for (bool viaWriter : {true, false}) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    size_t got = 0;
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got += static_cast<size_t>(n);
    });
    FdWriter w(p[1]);
    if (viaWriter) {
      Error e = w.write(data);
      EXPECT_FALSE(e) << e.message();
    } else {
      EXPECT_TRUE(writeAll(p[1], data));
    }
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, data.size());
  }
}

}  // namespace
}  // namespace core
