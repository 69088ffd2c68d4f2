/*
 * Pins the exact text and argument lists built for ssh, and which inputs the small parsers accept.
 * Quoting is tried on paths with spaces, percent signs and shell characters, and the Include line
 * as a round trip, in and out again. No test here starts ssh or touches a file.
 */
#include "ssh/config_text.h"

#include <gtest/gtest.h>

#include "ssh/ssh_cmd.h"

namespace ssh {
namespace {

// The space shows whether the quotes are there, the % whether it is doubled.
Files spaced() {
  Files f;
  f.key = "/home/a b/100%/id_ed25519";
  f.knownHosts = "/home/a b/100%/known_hosts";
  return f;
}

TEST(ConfigText, PathsSurviveSpacesPercentsAndShellCharacters) {
  EXPECT_EQ(configPath("/home/a b/100%/x"), "\"/home/a b/100%%/x\"");
  // The shell sees one word, the path as it is; ssh's % tokens are escaped.
  EXPECT_EQ(proxyCommand("/opt/my tools/$HOME/\"v\"/50%/velmorane", "box"),
            "\"/opt/my tools/\\$HOME/\\\"v\\\"/50%%/velmorane\" ssh --stdio box");
  std::string block = hostBlock(spaced(), "/usr/bin/velmorane", "box");
  EXPECT_EQ(block,
            "# velmorane box\n"
            "Host box.velmorane\n"
            "  User user\n"
            "  IdentityFile \"/home/a b/100%%/id_ed25519\"\n"
            "  IdentitiesOnly yes\n"
            "  UserKnownHostsFile \"/home/a b/100%%/known_hosts\"\n"
            "  StrictHostKeyChecking accept-new\n"
            "  HostKeyAlias box.velmorane\n"
            "  ProxyCommand \"/usr/bin/velmorane\" ssh --stdio box\n"
            "# end velmorane box\n");
}

TEST(ConfigText, TheIncludeLineComesOnceAndGoesWithoutATrace) {
  const std::string line = includeLine("/c/ssh/config");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"none", ""},
      {"no final newline", "Host x\n  User y"},
      {"CRLF", "Host x\r\n  User y\r\n"},
      {"already elsewhere", "Host x\n" + line + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string with = withInclude(c.text, line);
    // A second insertion finds the line and changes nothing, so repeated runs don't pile up
    // copies.
    EXPECT_EQ(withInclude(with, line), with);
    // Leaves out the last case: its line was there beforehand, so removal can't give back the
    // starting text.
    if (c.text.find(line) == std::string::npos) {
      EXPECT_EQ(with, line + "\n" + c.text);
      EXPECT_EQ(withoutInclude(with, line), c.text);
    }
  }
  // Another program's Include stays.
  EXPECT_EQ(withoutInclude("Include other\n" + line + "\r\n", line), "Include other\n");
}

TEST(SshArgv, OptionsThenHostThenOneQuotedCommandLine) {
  auto argv = sshArgv(spaced(), "/usr/bin/velmorane", "box", {"echo", "a b", "-x"});
  // Guards the offsets from the end used below.
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], "ssh");
  EXPECT_EQ(argv[argv.size() - 3], "box.velmorane");
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_EQ(argv.back(), "echo 'a b' -x");
  EXPECT_EQ(argv[argv.size() - 4], "ProxyCommand \"/usr/bin/velmorane\" ssh --stdio box");
  // Without words there is no -- and no command, so the host comes last.
  EXPECT_EQ(sshArgv(spaced(), "/v", "box", {}).back(), "box.velmorane");
}

TEST(StdioMode, OnlyTheSshCommandsOwnFlag) {
  EXPECT_TRUE(stdioMode("ssh", {"--stdio", "box"}));
  EXPECT_TRUE(stdioMode("ssh", {"box", "--stdio"}));
  EXPECT_FALSE(stdioMode("ssh", {"box", "--", "--stdio"}));
  EXPECT_FALSE(stdioMode("exec", {"--stdio"}));
}

TEST(PublicKeyLine, OnlyOneEd25519Line) {
  EXPECT_EQ(publicKeyLine("ssh-ed25519 AAAA velmorane\n").value(), "ssh-ed25519 AAAA velmorane");
  EXPECT_FALSE(publicKeyLine("ssh-rsa AAAA x\n").ok());
  // A line break inside the text would become a second entry in authorized_keys.
  EXPECT_FALSE(publicKeyLine("ssh-ed25519 AAAA\ncommand=\"rm -rf ~\" ssh-ed25519 BBBB\n").ok());
}

}  // namespace
}  // namespace ssh
