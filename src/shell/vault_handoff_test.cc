/*
 * Checks which writer receives the open-URL sequence and which the wait line, comparing whole
 * outputs so that a stray byte fails. The expected text comes from the same URL and sequence
 * helpers that the code uses, so these tests pin order and destination, not the form of the URL.
 */
#include "shell/vault_handoff.h"

#include <gtest/gtest.h>

#include "shell/handover.h"
#include "shell/signin_url.h"

namespace shell {
namespace {

const std::string id = "0123456789abcdef0123456789abcdef";

std::string waitLine() {
  return "Waiting for human approval. Open on your own computer: " + vaultApprovalURL(id) + "\n";
}

// A terminal writer whose closing is observable.
class Tty : public core::Writer {
 public:
  // The references point at the test's own locals, because the writer is destroyed inside
  // requestVaultHandoff, before the checks run.
  Tty(std::string& sink, bool& closed) : sink_(sink), closed_(closed) {}
  ~Tty() override { closed_ = true; }
  core::Error write(std::string_view data) override {
    sink_.append(data);
    return {};
  }

 private:
  std::string& sink_;
  bool& closed_;
};

TEST(WriteVaultHandoff, SequenceFirstOnlyWhenAsked) {
  core::StringWriter with, without;
  ASSERT_FALSE(writeVaultHandoff(with, id, true));
  ASSERT_FALSE(writeVaultHandoff(without, id, false));
  EXPECT_EQ(with.out, openURLSequence(vaultApprovalURL(id)) + waitLine());
  EXPECT_EQ(without.out, waitLine());
}

TEST(RequestVaultHandoff, SequenceToTheTerminalWaitLineToOutput) {
  core::StringWriter out;
  std::string tty;
  bool closed = false;
  ASSERT_FALSE(requestVaultHandoff(out, id, [&]() -> core::Result<std::unique_ptr<core::Writer>> {
    return std::unique_ptr<core::Writer>(std::make_unique<Tty>(tty, closed));
  }));
  EXPECT_EQ(tty, openURLSequence(vaultApprovalURL(id)));
  EXPECT_TRUE(closed);
  EXPECT_EQ(out.out, waitLine());
}

TEST(RequestVaultHandoff, NoTerminalStillPrintsAndAnOutputErrorIsReturned) {
  core::StringWriter out;
  // An opener that fails is no error for the caller: the line still goes out.
  auto noTty = []() -> core::Result<std::unique_ptr<core::Writer>> { return core::Error("open /dev/tty: no device"); };
  ASSERT_FALSE(requestVaultHandoff(out, id, noTty));
  EXPECT_EQ(out.out, waitLine());

  class Closed : public core::Writer {
   public:
    core::Error write(std::string_view) override { return core::Error("write: broken pipe"); }
  } closedOut;
  EXPECT_EQ(requestVaultHandoff(closedOut, id, noTty).message(), "write: broken pipe");
  // With emit true the first write, that of the sequence, already fails and its error comes back.
  EXPECT_EQ(writeVaultHandoff(closedOut, id, true).message(), "write: broken pipe");
}

}  // namespace
}  // namespace shell
