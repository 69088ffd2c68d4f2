/*
 * Checks the two parts of desktop control that need no computer: how a request becomes a shell
 * line, and how an exit code with standard error becomes a message.
 */
#include "desktop/control.h"

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(DesktopControl, TheRequestIsOneQuotedWord) {
  // The apostrophe is the hard case: the quotes close, an escaped one follows, and they reopen,
  // while $(x) stays literal.
  EXPECT_EQ(controlLine({{"action", "type"}, {"text", "it's $(x)"}}),
            R"sh(velmorane-desktop '{"action":"type","text":"it'\''s $(x)"}')sh");
}

TEST(DesktopControl, ExitCodesBecomeMessages) {
  struct Case {
    int code;
    std::string err;
    std::string want;  // empty: success
  } cases[] = {
      {0, "warning: ignored\n", ""},
      {127, "bash: velmorane-desktop: command not found\n",
       "desktop is not installed on this computer; create a new desktop-enabled large computer (see velmorane "
       "agents)"},
      {1, "  display :0 is gone\n\n", "desktop: display :0 is gone"},
      {2, "first line\nsecond line\n", "desktop: first line\nsecond line"},
      {3, "", "desktop: exit status 3"},
  };
  for (const auto& c : cases) {
    core::Error e = controlResult(c.code, c.err);
    EXPECT_EQ(e ? e.message() : "", c.want) << c.code;
  }
}

}  // namespace
}  // namespace desktop
