/*
 * Tests the account record from JSON to Me and back, then the request behind it. Two tests feed
 * decodeMe literal replies, one well formed but in mixed case, the other with nulls and year 1
 * times. The last runs me against a loopback server that captures the Authorization header, so the
 * token sent can be checked.
 */
#include "account/me.h"

#include <gtest/gtest.h>

#include "net/test_server.h"
#include "oauth/test_signin.h"

namespace account {
namespace {

TEST(Me, DecodesWithoutRegardToCaseAndPrintsFieldNames) {
  auto j = core::parseJSON(R"({"email":"ada@example.com","NAME":"Ada","provider":"github",
    "since":"2027-03-07T10:00:00Z","plan":"pro","status":"active","renews":null,"cancelAtPeriodEnd":true,
    "credit":{"trial":{"remaining":90,"granted":3600},"month":{"Remaining":7200,"Granted":7200}},
    "usage":[{"day":"2027-03-07","computer":"box","seconds":60}],"extra":1})");
  ASSERT_TRUE(j.ok());
  auto m = decodeMe(*j);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Name, "Ada");
  EXPECT_TRUE(m->Cancels);
  EXPECT_FALSE(m->Renews);
  // Spelling and order are fixed on output: the unknown "extra" is dropped, and month comes before
  // trial although the reply has them the other way round.
  EXPECT_EQ(core::encodeJSON(m->toJSON(), -1),
            R"({"Email":"ada@example.com","Name":"Ada","Provider":"github","Since":"2027-03-07T10:00:00Z",)"
            R"("Plan":"pro","Status":"active","Renews":null,"cancelAtPeriodEnd":true,)"
            R"("Credit":{"month":{"Remaining":7200,"Granted":7200},"trial":{"Remaining":90,"Granted":3600}},)"
            R"("Usage":[{"Day":"2027-03-07","Computer":"box","Seconds":60}]})");
  // An empty object decodes, and its missing Credit prints as null, not {}. Credit given as an
  // array is an error.
  EXPECT_EQ(core::encodeJSON(decodeMe(core::Json::object())->toJSON()["Credit"], -1), "null");
  EXPECT_FALSE(decodeMe(*core::parseJSON(R"({"Credit":[1]})")).ok());
}

TEST(Me, OddRepliesStillDecode) {
  // Null members, a null balance or usage entry, and the zero time of a
  // service that leaves a date unset: each reads as the empty value.
  auto m = decodeMe(*core::parseJSON(R"({"Name":null,"Since":"0001-01-01T00:00:00Z","Renews":"0001-01-01T00:00:00Z",
    "Credit":{"month":null,"gift":{"Remaining":5}},"Usage":[null,{"Day":"1999-01-01","Seconds":-5}]})"));
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_FALSE(m->Renews);
  // A null balance still makes a map entry, filled with zeros.
  EXPECT_EQ(m->Credit->at("month").Remaining, 0);
  // The null entry is kept as an empty DayUsage, so the size is 2 and not 1.
  EXPECT_EQ(m->Usage->size(), 2u);
  core::Json j = m->toJSON();
  EXPECT_EQ(j["Since"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["Renews"], nullptr);
}

TEST(Me, NeedsAnAccountAndAsksTheAPI) {
  state::State trial;
  trial.AnonKey = "anon";
  EXPECT_EQ(me(trial).error().message(), "this needs an account; sign in first: velmorane auth login");

  net::testing::LoopbackServer api;
  std::string auth;
  // auth is declared outside the handler because it is captured by reference and read after me
  // returns.
  api.server().Get("/v1/me", [&](const httplib::Request& req, httplib::Response& res) {
    auth = req.get_header_value("Authorization");
    res.set_content(R"({"Email":"ada@example.com"})", "application/json");
  });
  // The address is known once start returns it, and it has to be in the environment before me
  // makes its call.
  oauth::testing::ScopedEnv url("VELMORANE_API_URL", api.start());
  state::State st;
  st.Token = state::Token{"at", "", 0, std::chrono::system_clock::now() + std::chrono::hours(1)};
  auto m = me(st);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Email, "ada@example.com");
  EXPECT_EQ(auth, "Bearer at");
}

}  // namespace
}  // namespace account
