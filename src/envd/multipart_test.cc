/*
 * Checks how a file name is escaped, then pulls a whole body through buffers of several sizes and
 * compares it byte for byte with the expected text.
 */
#include "envd/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace envd {
namespace {

TEST(Multipart, QuotedFileName) {
  struct Case {
    std::string name, quoted;
  } cases[] = {
      {"notes.txt", R"("notes.txt")"},
      {"", R"("")"},
      {R"(say "hi".txt)", R"("say \"hi\".txt")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"two\r\nlines", R"("two%0D%0Alines")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedFileName(c.name), c.quoted) << c.name;
}

TEST(Multipart, BodyInReadsOfAnySize) {
  std::string data(1000, 'd');
  std::string want = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     data + "\r\n--B--\r\n";
  // One byte at a time splits the head, the data and the tail at every offset; 4096 is more than
  // the 1000 data bytes, so there a read is cut short by what is left and not by the buffer.
  for (size_t cap : {size_t{1}, size_t{7}, size_t{4096}}) {
    size_t at = 0;
    net::BodySource reader = [&](char* buf, size_t n) -> core::Result<size_t> {
      n = std::min(n, data.size() - at);
      std::memcpy(buf, data.data() + at, n);
      at += n;
      return n;
    };
    MultipartBody body(reader, "B", "f.bin");
    std::string got;
    std::string buf(cap, '\0');
    for (;;) {
      auto n = body.next(buf.data(), cap);
      ASSERT_TRUE(n.ok());
      if (*n == 0) break;
      got.append(buf, 0, *n);
    }
    EXPECT_EQ(got, want) << "cap " << cap;
  }
}

}  // namespace
}  // namespace envd
