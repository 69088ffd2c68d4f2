/*
 * Checks how browserCommands splits a BROWSER value and where the URL lands in each command.
 */
#include "platform/browser.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BrowserCommands, EntriesWordsAndTheURLsPlace) {
  using Cmds = std::vector<std::vector<std::string>>;
  const std::string u = "https://a.test/x?y=1&z=%20";
  EXPECT_EQ(browserCommands("", u), Cmds{});
  EXPECT_EQ(browserCommands("firefox", u), (Cmds{{"firefox", u}}));
  // The blank entry between the colons gives no command, and the colon in u cuts nothing.
  EXPECT_EQ(browserCommands("chromium --new-window:  :w3m", u), (Cmds{{"chromium", "--new-window", u}, {"w3m", u}}));
  // "%s" has placed the URL, so it isn't added again at the end.
  EXPECT_EQ(browserCommands("open-it --url=%s --pct=100%%", u), (Cmds{{"open-it", "--url=" + u, "--pct=100%"}}));
  // "%" sequences inside the URL itself are left alone.
  EXPECT_EQ(browserCommands("b %s", "https://a.test/%s"), (Cmds{{"b", "https://a.test/%s"}}));
}

}  // namespace
}  // namespace platform
