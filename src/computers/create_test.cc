#include "computers/create.h"

#include <gtest/gtest.h>

#include "cmdkit/options.h"

namespace computers {
namespace {

struct Options {
  std::string size;
  std::optional<std::vector<std::string>> vault;
  Options(std::string s, std::optional<std::vector<std::string>> v) {
    cmdkit::runOptions().sizeTemplate = std::move(s);
    cmdkit::runOptions().vaultPolicies = std::move(v);
  }
  ~Options() { cmdkit::runOptions() = {}; }
};

TEST(Create, TheCreationBodyForAccountsTrialsSizesAndVaults) {
  state::State account;
  account.Token = state::Token{"t", "", 0, {}};
  state::State trial;
  trial.AnonKey = "anon";
  struct Case {
    const state::State* st;
    std::string size;
    std::optional<std::vector<std::string>> vault;
    std::string want;
  } cases[] = {
      {&account, "", std::nullopt,
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":2592000})"},
      {&trial, "", std::nullopt,
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":3600})"},
      {&account, "velmorane-4c8g", std::vector<std::string>{"hosted"},
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-4c8g","timeout":2592000,"vault":{"policies":[]}})"},
      {&account, "", std::vector<std::string>{"a", "b"},
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":2592000,"vault":{"policies":["a","b"]}})"},
  };
  for (const auto& c : cases) {
    Options o(c.size, c.vault);
    EXPECT_EQ(core::encodeJSON(creationBody(*c.st, "box"), -1), c.want);
  }
}

TEST(Create, ProgressStepsAndTheHostNameCommand) {
  api::Computer c;
  c.CPU = 4;
  c.MemoryMB = 8191;
  {
    Options o("", std::nullopt);
    EXPECT_EQ(creationSteps(c, std::chrono::milliseconds(61500)),
              (std::vector<std::string>{"Linux", "4 vCPU · 7 GB", "Internet", "Private and isolated",
                                        "Ready in 1m 01s"}));
  }
  {
    Options o("", std::vector<std::string>{"hosted"});
    EXPECT_EQ(creationSteps(c, std::chrono::milliseconds(900))[2], "Approved APIs through host vault");
  }
  EXPECT_EQ(hostnameCommand("my-agent"),
            "hostname my-agent && echo my-agent > /etc/hostname && echo '127.0.1.1 my-agent' >> /etc/hosts");
}

}  // namespace
}  // namespace computers
