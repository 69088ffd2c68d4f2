#include <gtest/gtest.h>

#include "core/scoped_env.h"
#include "doctor/doctor.h"
#include "net/test_server.h"

namespace doctor {
namespace {

// The discovery check decodes what it fetched into an object: other JSON
// at that address is not a sign-in service.
TEST(DoctorProbes, SignInNeedsADiscoveryObject) {
  struct Case {
    const char* body;
    const char* error;  // empty: passes
  } cases[] = {
      {R"({"issuer": "x"})", ""},
      {"[]", "not a discovery document (a JSON array, not an object)"},
      {"null", "not a discovery document (a JSON null, not an object)"},
      {"42", "not a discovery document (a JSON number, not an object)"},
  };
  for (const Case& c : cases) {
    net::testing::LoopbackServer srv;
    srv.server().Get("/api/auth/.well-known/openid-configuration", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    std::string base = srv.start();
    core::testing::ScopedEnv issuer("VELMORANE_AUTH_URL", base + "/api/auth"), noProxy("NO_PROXY", "*");
    core::Error e = realProbes().signIn();
    if (*c.error == 0) {
      EXPECT_FALSE(e) << e.message();
    } else {
      ASSERT_TRUE(e) << c.body;
      EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace doctor
