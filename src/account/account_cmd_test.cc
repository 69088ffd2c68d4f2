/*
 * Checks the exact text of the account rows, and that billing starts a browser only in plain mode.
 * The rows are compared whole, with the zone pinned to UTC so that the dates do not depend on the
 * machine. The billing test swaps the global oauth::browserOpener for a recorder and puts the
 * saved one back after the calls.
 */
#include "account/account_cmd.h"

#include <gtest/gtest.h>

#include "account/zone_test.h"
#include "core/build_config.h"
#include "oauth/browser.h"
#include "ui/colour.h"

namespace account {
namespace {

TEST(Account, Rows) {
  testing::LocalZone zone("UTC0");
  Me m;
  m.Email = "ada@example.com";
  m.Provider = "github";
  m.Since = *core::parseRFC3339("2026-11-02T08:00:00Z");
  m.Plan = "pro";
  m.Renews = core::parseRFC3339("2027-03-07T08:00:00Z");
  std::string web = core::build::webURL;
  EXPECT_EQ(accountText(m, false),
            "\n"
            "  Name      —\n"
            "  Email     ada@example.com\n"
            "  Sign-in   GitHub · member since 2 Nov 2026\n"
            "  Plan      Pro · renews 7 Mar 2027\n"
            "\n"
            "  Plan, usage packs and billing live in the web app: " + web + " (velmorane billing opens it)\n"
            "\n");
  std::string coloured = accountText(m, true);
  // The label is padded to nine columns inside the colour, so "Email" carries four spaces before
  // the reset and the value follows uncoloured.
  EXPECT_NE(coloured.find(ui::fg(2, 4, false) + "Email    " + ui::reset + " ada@example.com"), std::string::npos);
}

TEST(Billing, OpensTheWebAppUnlessJSON) {
  std::vector<std::string> opened;
  auto saved = oauth::browserOpener;
  oauth::browserOpener = [&](const std::string& url) {
    opened.push_back(url);
    return core::Error("no browser here");  // ignored: the address is printed
  };
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(billing(true));
  // An empty core::Error tests false, so this expects success even though the opener returns an
  // error.
  EXPECT_FALSE(billing(false));
  std::string out = ::testing::internal::GetCapturedStdout();
  oauth::browserOpener = saved;
  std::string web = core::build::webURL;
  EXPECT_EQ(out, "{\n  \"url\": \"" + web + "\"\n}\nOpening " + web +
                     " — plan, usage packs and billing are managed there.\n");
  // Two calls but one address: the JSON call never reached the opener.
  EXPECT_EQ(opened, std::vector<std::string>{web});
}

}  // namespace
}  // namespace account
