// The vault end to end: a vault computer made with run --vault, a grant
// asked for inside it and handed to the person for approval, approved calls
// reaching a stand-in for the approved API through the vault's proxy over
// HTTPS (trusted through a test authority made here with openssl), and the
// ways a call or the host control can fail.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "browser_stub.h"
#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::Pty;
using e2e::velmorane;
using nlohmann::json;

const std::string apiHost = "api.approved.test";
const std::string vaultSite = "https://vault.velmorane.dev/";

// Takes the whole file in one string, line breaks included. A file that can't be opened gives ""
// and no error.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The vault side of the shared local service, set up once: a test
// authority only these tests trust, and the approved API's stand-in
// serving a certificate from it.
struct Vault {
  std::string caFile;
  Vault() {
    std::string dir = e2e::tempDir("authority");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it. The host has to be in subjectAltName because TLS clients match the name
    // there rather than in the subject's CN.
    std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:" << apiHost << "\nbasicConstraints=CA:FALSE\n"
                                    << "extendedKeyUsage=serverAuth\n";
    // Shared by both key-making steps. -nodes leaves the keys without a passphrase, so openssl
    // doesn't stop to ask for one.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Three steps joined by &&: the self-signed authority, the API's key with its signing request,
    // then the certificate the authority signs. Their output is discarded, so the exit status
    // alone tells of a failure.
    std::string cmd = "cd '" + dir + "' && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 " +
                      "-subj '/CN=velmorane test authority' >/dev/null 2>&1 && openssl req" + ec +
                      "-keyout api.key -out api.csr -subj '/CN=" + apiHost + "' >/dev/null 2>&1 && " +
                      "openssl x509 -req -in api.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
                      "-extfile ext.cnf -out api.pem >/dev/null 2>&1";
    // A fatal ASSERT can't be used in a constructor, since it returns from the function. A failure
    // is recorded here and the set-up goes on.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test authority";
    // Programs inside the computers read it too.
    caFile = Cloud::shared().sharedDir() + "/ca.pem";
    EXPECT_EQ(std::system(("cp '" + dir + "/ca.pem' '" + caFile + "'").c_str()), 0);
    Cloud::shared().request("POST", e2e::api("/__test/vault/approved-api"),
                            {{"cert", slurp(dir + "/api.pem")}, {"key", slurp(dir + "/api.key")}});
  }
  static Vault& get() {
    // Built by the first call and kept until the program ends, so every later test gets the same
    // authority and certificate.
    static Vault v;
    return v;
  }
};

json vaultState() { return Cloud::shared().request("GET", e2e::api("/__test/vault")); }
json seen() { return Cloud::shared().request("GET", e2e::api("/__test/vault/seen")); }
// The list of requests is kept by the service and shared by the tests, so a test clears it before
// the calls it means to count.
void resetSeen() { Cloud::shared().request("DELETE", e2e::api("/__test/vault/seen")); }
// Each answer names the request target it belongs to and may give a status, headers, and either a
// body or a size. It has to be posted before the call that needs it.
void answer(json a) { Cloud::shared().request("POST", e2e::api("/__test/vault/answer"), a); }
// Always approves. What comes back is the grant itself, from which callers read the id, the
// headers with their placeholders and the proxy.
json decide(const std::string& id) {
  return Cloud::shared().request("POST", e2e::api("/__test/vault/decide"), {{"id", id}, {"approve", true}});
}

// A signed-in user with a vault computer made through the service, and the
// environment of a program running inside it (its host control), here on
// this machine so that its output can be read byte for byte.
struct Inside {
  e2e::Account account = e2e::signedIn();
  std::string name = "vault-" + e2e::randomHex(6);
  json computer;
  e2e::Env env;
  e2e::Env outside;

  // The order matters: the authority first, because its file goes into the environment, then the
  // computer, because its control address is looked up by the computer's name and exists only once
  // it is made.
  Inside() {
    Vault::get();
    int status = 0;
    computer = Cloud::shared().request(
        "POST", e2e::api("/sandboxes"),
        {{"metadata", {{"velmorane.name", name}}}, {"vault", {{"policies", json::array()}}}}, account.headers, &status);
    EXPECT_EQ(status, 201) << computer.dump();
    // Copied before the vault variables are added, so outside and env differ in just those two.
    // That is what makes the same command count as run from outside or inside.
    outside = e2e::envWith(account.state);
    env = outside;
    env["VELMORANE_VAULT_CONTROL_URL"] = vaultState().at("controls").at(name);
    env["SSL_CERT_FILE"] = Vault::get().caFile;
  }

  // Asks for a grant from inside and approves it; its listing.
  json approvedGrant(const std::string& methods, const std::string& paths, const std::string& auth = "bearer") {
    // The command ends while the request is still pending: decide runs only afterwards, with the
    // id taken from the JSON printed here.
    auto r = velmorane({"vault", "request", "api", apiHost, auth, methods, paths, "--json"}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    json reply = json::parse(r.out);
    return decide(reply.at("id"));
  }
};

TEST(Vault, RunVaultRequestApproveAndCallFromInsideTheComputer) {
  auto& vault = Vault::get();
  auto account = e2e::signedIn();
  e2e::BrowserStub browser;
  auto env = browser.on(e2e::envWith(account.state));
  env["SSL_CERT_FILE"] = vault.caFile;
  std::string name = "vault-" + e2e::randomHex(6);

  Pty pty({"run", name, "--vault", "hosted"}, env);
  // The terminal echoes what is typed, so the marker is computed: the echo shows READY-$((40+2)),
  // and READY-42 can come only from the shell having run the line.
  pty.send("echo READY-$((40+2))\r");
  ASSERT_TRUE(pty.waitFor("READY-42")) << pty.output();
  EXPECT_NE(pty.output().find("Approved APIs through host vault"), std::string::npos);

  // Inside, the program finds its host control and hands the approval
  // page to the person's own browser through the terminal.
  pty.send(std::string(VELMORANE_BIN) + " vault request payments " + apiHost + " bearer GET,POST /v1/charges\r");
  ASSERT_TRUE(pty.waitFor("Waiting for human approval. Open on your own computer: " + vaultSite + "#request="))
      << pty.output();
  ASSERT_TRUE(pty.waitFor("[velmorane] Opened sign-in in your browser. Finish there and come back.")) << pty.output();
  std::string opened = browser.firstOpened();

  // Stays null if no computer has the name, and the is_object check then stops the test before the
  // ID is read.
  json computer;
  json all = Cloud::shared().request("GET", e2e::api("/__test/computers"));
  for (const auto& c : all)
    if (c.value("name", "") == name) computer = c;
  ASSERT_TRUE(computer.is_object());
  std::string cid = computer.at("sandboxID");
  auto status = velmorane({"vault", "status", cid}, e2e::envWith(account.state));
  ASSERT_EQ(status.code, 0) << status.err;
  json list = json::parse(status.out);
  ASSERT_EQ(list.size(), 1u) << status.out;
  std::string id = list[0].at("id");
  EXPECT_EQ(list[0].at("state"), "pending");
  EXPECT_EQ(opened, vaultSite + "#request=" + id + "\n");
  // Programs inside use this escape sequence to ask for a link to be opened. It has to be taken
  // out of the stream, or the user's terminal would receive it too.
  EXPECT_EQ(pty.output().find("\x1b]7770"), std::string::npos) << "the sequence reached the terminal";

  json grant = decide(id);
  std::string placeholder = grant.at("headers").at("Authorization");
  // Leaving the shell doesn't end the computer: the exec calls below run in it by name.
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0) << pty.output();

  // Calls from inside, through the proxy, the reply's bytes exactly.
  std::string reply = "{\"charges\": []}\n\t\xc3\xa9 no final line break";
  // The body has a tab, a two-byte letter and no final line break, so trimming, re-encoding or an
  // added newline would make the comparison fail.
  answer({{"target", "/v1/charges"}, {"body", reply}});
  resetSeen();
  std::string bin = VELMORANE_BIN;
  // --env is given only a name, so the value comes from env, where it was set at the top. The path
  // is usable inside because the file lies in the shared directory.
  auto got = velmorane({"exec", name, "--env", "SSL_CERT_FILE", "--", bin, "vault", "call", id, "GET", "/v1/charges"}, env);
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.out, reply);
  auto post = velmorane({"exec", name, "--env", "SSL_CERT_FILE", "--", "sh", "-c",
                         "printf '{\"amount\": 5}' | '" + bin + "' vault call " + id + " POST /v1/charges"},
                        env);
  EXPECT_EQ(post.code, 0) << post.err;
  json s = seen();
  ASSERT_EQ(s.size(), 2u) << s.dump();
  EXPECT_EQ(s[0].at("method"), "GET");
  // The API's side sees the placeholder from the grant, unchanged, in the header the grant named.
  EXPECT_EQ(s[0].at("headers").at("authorization"), placeholder);
  EXPECT_EQ(s[0].at("headers").at("host"), apiHost);
  EXPECT_FALSE(s[0].at("headers").contains("content-type"));
  EXPECT_EQ(s[1].at("method"), "POST");
  EXPECT_EQ(s[1].at("body"), "{\"amount\": 5}");
  EXPECT_EQ(s[1].at("headers").at("content-type"), "application/json");
  EXPECT_EQ(s[1].at("headers").at("authorization"), placeholder);

  // From outside, with the computer's ID.
  status = velmorane({"vault", "status", cid}, e2e::envWith(account.state));
  EXPECT_EQ(json::parse(status.out)[0].at("state"), "approved");
  auto policies = velmorane({"vault", "policies"}, e2e::envWith(account.state));
  EXPECT_EQ(policies.code, 0) << policies.err;
  EXPECT_EQ(json::parse(policies.out).at("policies")[0].at("id"), "hosted");
  auto audit = velmorane({"vault", "audit", "--json"}, e2e::envWith(account.state));
  EXPECT_EQ(audit.code, 0) << audit.err;
  std::vector<std::string> events;
  json log = json::parse(audit.out);
  // The log can hold events of other requests, so only those of this one are kept. An event
  // without a request field counts as "" and is passed over.
  for (const auto& e : log.at("events"))
    if (e.value("request", "") == id) events.push_back(e.at("event"));
  EXPECT_EQ(events, (std::vector<std::string>{"requested", "approved", "call", "call"})) << audit.out;
  // Index 1 means that only the opening brace comes before the line break: "events" is the first
  // key, indented by two blanks.
  EXPECT_EQ(audit.out.find("\n  \"events\""), 1u) << "indented JSON: " << audit.out;
}

TEST(Vault, RequestArgumentsRepliesAndDenials) {
  Inside in;
  auto r = velmorane({"vault", "request", "api", apiHost + ":8443", "X-Api-Key", "GET", "/v1/a,/v1/b"}, in.env);
  EXPECT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the start, so this checks how the output begins.
  EXPECT_EQ(r.out.rfind("Waiting for human approval. Open on your own computer: " + vaultSite + "#request=", 0), 0u) << r.out;
  json g = vaultState().at("requests").back();
  EXPECT_EQ(g.at("scope").at("port"), 8443);
  EXPECT_EQ(g.at("scope").at("host"), apiHost);
  EXPECT_EQ(g.at("scope").at("paths"), json({"/v1/a", "/v1/b"}));

  Cloud::shared().request("POST", e2e::api("/__test/vault/auto-approve"), {{"on", true}});
  r = velmorane({"vault", "request", "api", apiHost, "Api-Key", "GET", "/v1/a"}, in.env);
  // The switch belongs to the shared service. It is turned off before any check, so that later
  // requests wait for decide again.
  Cloud::shared().request("POST", e2e::api("/__test/vault/auto-approve"), {{"on", false}});
  EXPECT_EQ(r.code, 0) << r.err;
  json approved = json::parse(r.out);
  EXPECT_EQ(approved.at("state"), "approved");
  EXPECT_EQ(r.out.find("{\n  \"createdAt\""), 0u) << "sorted and indented: " << r.out;

  struct Case {
    std::vector<std::string> args;
    bool inside;
    std::string error;
  } cases[] = {
      {{"request", "api", "::1", "bearer", "GET", "/"}, true, "destination must be HOST or HOST:PORT"},
      {{"request", "api", "h:0", "bearer", "GET", "/"}, true, "invalid HTTPS port"},
      {{"request", "api", "h", "bearer", "GET"}, true,
       "usage: velmorane vault request NAME HOST AUTH METHODS PATHS [COMPUTER_ID]; AUTH is bearer, X-Api-Key or Api-Key"},
      {{"request", "api", apiHost, "bearer", "GET", ""}, true, "vault request denied; check the computer and requested scope"},
      {{"request", "api", apiHost, "bearer", "GET", "/"}, false, "computer ID required outside a vault-enabled computer"},
      {{"request", "api", apiHost, "bearer", "GET", "/", "bad/id"}, false, "invalid computer ID"},
      {{"status", "a", "b"}, true, "usage: velmorane vault status [COMPUTER_ID]"},
      {{"bogus"}, true, "usage: velmorane vault request|status|call|policies|audit"},
      {{}, true, "usage: velmorane vault request|status|call|policies|audit"},
  };
  // Each case must end with code 1 and exactly one error line. The empty PATHS argument still
  // counts as an argument, so it passes the usage check and is refused as a denied request
  // instead.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"vault"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto res = velmorane(args, c.inside ? in.env : in.outside);
    EXPECT_EQ(res.code, 1) << c.error;
    EXPECT_EQ(res.err, "velmorane: " + c.error + "\n");
  }
  auto bad = in.env;
  bad["VELMORANE_VAULT_CONTROL_URL"] += "/";
  EXPECT_EQ(velmorane({"vault", "status"}, bad).err, "velmorane: invalid host control configuration\n");
}

TEST(Vault, CallsReachOnlyTheApprovedRouteAsAPath) {
  Inside in;
  json g = in.approvedGrant("GET,POST", "*");
  std::string id = g.at("id");
  resetSeen();
  // Whatever a path holds, it reaches the API as a path.
  struct PathCase {
    const char* path;
    // What the API must see: ? becomes %3F, # becomes %23, and a % already in the path is encoded
    // again, so %2e arrives as %252e. Plain dots stay as typed and are not resolved.
    const char* target;
  } paths[] = {{"/a?admin=1", "/a%3Fadmin=1"}, {"/a#frag", "/a%23frag"}, {"/a/%2e%2e/b", "/a/%252e%252e/b"},
               {"/a/../b", "/a/../b"}};
  for (const auto& p : paths) {
    auto r = velmorane({"vault", "call", id, "GET", p.path}, in.env, "ignored input");
    EXPECT_EQ(r.code, 0) << p.path << ": " << r.err;
  }
  auto empty = velmorane({"vault", "call", id, "POST", "/empty"}, in.env);
  EXPECT_EQ(empty.code, 0) << empty.err;
  json s = seen();
  // Four GETs and one empty POST. The assertion is fatal because the entries are read by index
  // below.
  ASSERT_EQ(s.size(), 5u) << s.dump();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].at("target"), paths[i].target);
    EXPECT_EQ(s[i].at("body"), "") << "a GET reads no input";
  }
  EXPECT_EQ(s[4].at("body"), "");
  EXPECT_EQ(s[4].at("headers").at("content-type"), "application/json");
  EXPECT_EQ(s[4].at("headers").at("content-length"), "0");

  json exact = in.approvedGrant("GET", "/v1/items");
  std::string eid = exact.at("id");
  // Broken grants ahead of the real one: hostile ones and copies of its ID
  // that can't be used; the first approved with a proxy wins.
  json scope = {{"host", apiHost}, {"port", 443}, {"methods", {"GET"}}, {"allRoutes", true}};
  // The copies of the real ID allow all routes, so picking one by mistake would also show below,
  // where /v1/items/ has to be refused by the narrow grant.
  json bad = json::array({
      {{"id", eid}, {"state", "approved"}, {"proxy", ""}, {"scope", scope}},
      {{"id", eid}, {"state", "pending"}, {"proxy", "http://127.0.0.1:1"}, {"scope", scope}},
      {{"id", "bad-proxy"}, {"state", "approved"}, {"proxy", "http://[::1"}, {"scope", scope}},
      {{"id", "bracket-host"}, {"state", "approved"}, {"proxy", "http://127.0.0.1:1"},
       {"scope", {{"host", "[::1]"}, {"port", 443}, {"methods", {"GET"}}, {"allRoutes", true}}}},
      {{"id", "colon-host"}, {"state", "approved"}, {"proxy", "http://127.0.0.1:1"},
       {"scope", {{"host", "evil.test:80"}, {"port", 443}, {"methods", {"GET"}}, {"allRoutes", true}}}},
  });
  Cloud::shared().request("POST", e2e::api("/__test/vault/grants"), {{"name", in.name}, {"grants", bad}});
  resetSeen();
  auto ok = velmorane({"vault", "call", eid, "GET", "/v1/items"}, in.env);
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(seen().size(), 1u);

  std::string usage =
      "inside a vault computer: velmorane vault call REQUEST_ID METHOD PATH (JSON body on stdin for POST/PUT/PATCH)";
  // Matching is exact: a lower-case method, a trailing slash or an added query is enough for a
  // refusal.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{eid, "get", "/v1/items"}, "method or exact route not approved"},
      {{eid, "GET", "/v1/items/"}, "method or exact route not approved"},
      {{eid, "GET", "/v1/items?x=1"}, "method or exact route not approved"},
      {{"unknown", "GET", "/"}, "grant not approved; open https://vault.velmorane.dev"},
      {{"bad-proxy", "GET", "/"}, "invalid proxy configuration"},
      {{"bracket-host", "GET", "/"}, "approved API call failed"},
      {{"colon-host", "GET", "/"}, "approved API call failed"},
      {{eid, "GET"}, usage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"vault", "call"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = velmorane(args, in.env);
    EXPECT_EQ(r.err, "velmorane: " + c.error + "\n") << c.args[0];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(velmorane({"vault", "call", eid, "GET", "/v1/items"}, in.outside).err, "velmorane: " + usage + "\n");
  // Still the one request of the successful call, as the list wasn't cleared in between.
  EXPECT_EQ(seen().size(), 1u) << "a refused call reached the API";
}

TEST(Vault, LimitsRedirectsAndErrorsOfTheApprovedAPI) {
  Inside in;
  std::string id = in.approvedGrant("GET,PUT", "*").at("id");
  const size_t mib = 1 << 20;
  answer({{"target", "/redirect"}, {"status", 302}, {"headers", {{"location", "/elsewhere"}}}, {"body", "moved"}});
  answer({{"target", "/broken"}, {"status", 500}, {"body", "internal secret detail"}});
  answer({{"target", "/five"}, {"size", 5 * mib}});
  // One byte past the limit: 5 MiB is 5242880 bytes and passes, 5242881 must be refused with
  // nothing of it printed.
  answer({{"target", "/over"}, {"size", 5 * mib + 1}});
  resetSeen();

  auto five = velmorane({"vault", "call", id, "GET", "/five"}, in.env);
  EXPECT_EQ(five.code, 0) << five.err;
  EXPECT_EQ(five.out.size(), 5 * mib);
  struct Case {
    const char* method;
    const char* path;
    std::string in;
    const char* error;
  } cases[] = {
      {"GET", "/over", "", "response unavailable"},
      {"GET", "/redirect", "", "approved API returned an error"},
      {"GET", "/broken", "", "approved API returned an error"},
      {"PUT", "/big", std::string(4 * mib + 1, 'x'), "request body too large"},
  };
  for (const auto& c : cases) {
    auto r = velmorane({"vault", "call", id, c.method, c.path}, in.env, c.in);
    EXPECT_EQ(r.err, std::string("velmorane: ") + c.error + "\n") << c.path;
    EXPECT_EQ(r.out, "") << c.path;
  }
  // Exactly 4 MiB is sent, while the case above with one byte more is not, so /big appears only
  // once in the list below.
  auto put = velmorane({"vault", "call", id, "PUT", "/big"}, in.env, std::string(4 * mib, 'x'));
  EXPECT_EQ(put.code, 0) << put.err;
  json s = seen();
  std::vector<std::string> targets;
  for (const auto& r : s) targets.push_back(r.at("target"));
  EXPECT_EQ(targets, (std::vector<std::string>{"/five", "/over", "/redirect", "/broken", "/big"}))
      << "the redirect was followed or the large body was sent";

  // Without the test authority the stand-in is not trusted.
  auto untrusted = in.env;
  untrusted.erase("SSL_CERT_FILE");
  EXPECT_EQ(velmorane({"vault", "call", id, "GET", "/five"}, untrusted).err, "velmorane: approved API call failed\n");
}

}  // namespace

namespace {

// A call's trace, with bodies: the host control's list and the approved
// API's request, with the grant's placeholders and the vault proxy's
// credentials nowhere in it.
TEST(Vault, TraceOfACallHidesPlaceholdersAndProxyCredentials) {
  Inside in;
  json g = in.approvedGrant("GET", "/v1/items", "api-key");
  std::vector<std::string> secrets;
  for (const auto& [name, value] : g.at("headers").items()) secrets.push_back(value);
  std::string proxy = g.at("proxy");
  size_t scheme = proxy.find("://"), at = proxy.rfind('@');
  ASSERT_NE(at, std::string::npos) << proxy;
  secrets.push_back(proxy.substr(scheme + 3, at - scheme - 3));
  // One header value and the proxy's credentials. With fewer, the search below would prove less
  // than it seems to.
  ASSERT_EQ(secrets.size(), 2u) << g.dump();

  auto env = in.env;
  env["VELMORANE_DEBUG"] = "body";
  answer({{"target", "/v1/items"}, {"body", "{\"items\": []}"}});
  auto r = velmorane({"vault", "call", g.at("id"), "GET", "/v1/items"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"items\": []}");
  for (const auto& s : secrets) EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
  // The redacted marks must be there as well, since an empty trace would also contain no secrets.
  for (const char* seen : {"/requests\n", "\"headers\": \"<redacted>\"", "\"proxy\": \"<redacted>\"",
                           "GET https://" , "> Api-Key: <redacted>\n"})
    EXPECT_NE(r.err.find(seen), std::string::npos) << seen << "\n" << r.err;
}

}  // namespace
