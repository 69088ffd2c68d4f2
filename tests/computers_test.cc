// ls and exec as a user and a script see them, against the local service:
// listings for trial and account holders, remote output and exit codes, and
// the remembered connection that skips the control API.
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::velmorane;
using nlohmann::json;

Cloud& cloud() { return Cloud::shared(); }

using e2e::Account;
using e2e::api;
using e2e::change;
using e2e::create;
using e2e::envWith;
using e2e::readState;
using e2e::requests;
using e2e::resetRequests;
using e2e::signedIn;
using e2e::trial;

TEST(Ls, WithoutCredentialsMakesNoRequest) {
  auto env = cloud().env();
  resetRequests();
  auto text = velmorane({"ls"}, env);
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "No computers yet. Start one: velmorane run\n");
  auto doc = velmorane({"ls", "--json"}, env);
  EXPECT_EQ(doc.code, 0);
  EXPECT_EQ(doc.out, "[]\n");
  EXPECT_EQ(doc.err, "");
  EXPECT_EQ(requests().at("api"), json::object());
}

TEST(Ls, TrialShowsTimeLeftInTheTableAndTheJSON) {
  Account a = trial();
  create(a, "trial-ls");
  // Stopped, the trial clock stands still, so the numbers are exact.
  change("trial-ls", {{"state", "paused"}, {"trialRemainingSeconds", 1805}});
  auto env = envWith(a.state);

  auto text = velmorane({"ls"}, env);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "YOUR COMPUTERS\n\n"
            "○ trial-ls   stopped   2vCPU  4GiB   30m 05s remaining\n"
            "\nFree usage: 30m 05s left\n");

  auto doc = velmorane({"ls", "--json"}, env);
  EXPECT_EQ(doc.out, R"([
  {
    "billing_model": "",
    "cpu": 2,
    "id": "trial-ls",
    "memory": "4GiB",
    "mode": "",
    "runtime_remaining_seconds": 1805,
    "status": "stopped"
  }
]
)");
}

TEST(Ls, SignedInListsNewestFirstWithAnEmptyLastColumn) {
  Account a = signedIn();
  create(a, "older");
  create(a, "newer-and-longer");
  change("older", {{"state", "paused"}});
  change("newer-and-longer", {{"mode", "instant"}});
  auto env = envWith(a.state);

  auto text = velmorane({"ls"}, env);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "YOUR COMPUTERS\n\n"
            "● newer-and-longer   running   Instant · lightweight   \n"
            "○ older              stopped   2vCPU  4GiB             \n");

  auto doc = velmorane({"ls", "--json"}, env);
  json list = json::parse(doc.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << doc.out;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "newer-and-longer");
  EXPECT_EQ(list[0]["mode"], "instant");
  // Created with the service's default runtime of five minutes.
  EXPECT_GT(list[0]["runtime_remaining_seconds"].get<int64_t>(), 0);
  EXPECT_LE(list[0]["runtime_remaining_seconds"].get<int64_t>(), 300);
  EXPECT_EQ(list[1]["runtime_remaining_seconds"], 0);
  EXPECT_EQ(list[1]["status"], "stopped");
}

// One computer's metadata holding an escaped lone surrogate, as a service
// written in a language with UTF-16 strings may send, once made the whole
// listing undecodable.
TEST(Ls, AnOddEscapeInOneComputerSpoilsNothing) {
  Account a = signedIn();
  create(a, "plain");
  std::string base = api("/sandboxes");
  size_t path = base.find('/', base.find("://") + 3);
  httplib::Client service(base.substr(0, path));
  httplib::Headers headers(a.headers.begin(), a.headers.end());
  auto made = service.Post(base.substr(path), headers, R"({"metadata": {"velmorane.name": "odd", "note": "\udcff\ud800!"}})",
                           "application/json");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 201) << made->body;
  ASSERT_NE(made->body.find("\\udcff"), std::string::npos) << "the service sends the escape on: " << made->body;
  auto env = envWith(a.state);

  auto text = velmorane({"ls"}, env);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("● odd "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("● plain "), std::string::npos) << text.out;
  auto doc = velmorane({"ls", "--json"}, env);
  EXPECT_EQ(doc.code, 0) << doc.out;
  EXPECT_EQ(json::parse(doc.out, nullptr, false).size(), 2u) << doc.out;
}

TEST(Exec, OutputStreamsAndTheRemoteExitCodeIsTheProgramsCode) {
  Account a = trial();
  create(a, "exec-box");
  auto env = envWith(a.state);
  struct Case {
    std::vector<std::string> cmd;
    int code;
    std::string out, err;
  } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
      {{"true"}, 0, "", ""},
      {{"false"}, 1, "", ""},
      {{"sh", "-c", "exit 255"}, 255, "", ""},
      // Every word arrives as it was given: quotes, $(), newlines, a leading dash, a glob.
      {{"printf", "[%s]\\n", "a \"b\" 'c'", "$(echo no)", "two\nlines", "-n", "*", ""},
       0,
       "[a \"b\" 'c']\n[$(echo no)]\n[two\nlines]\n[-n]\n[*]\n[]\n",
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"exec", "exec-box", "--"};
    args.insert(args.end(), c.cmd.begin(), c.cmd.end());
    auto r = velmorane(args, env);
    EXPECT_EQ(r.code, c.code) << c.cmd.back();
    EXPECT_EQ(r.out, c.out) << c.cmd.back();
    EXPECT_EQ(r.err, c.err) << c.cmd.back();
  }
  // The last computer used is the default; --json after "--" belongs to the remote command.
  auto r = velmorane({"exec", "--", "echo", "--json"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "--json\n");
}

// A little output from a command that is not done yet must show at once,
// whatever gathering of output there is. The command waits on a pipe that
// is fed only once its first lines were seen here.
TEST(Exec, OutputAppearsWhileTheCommandStillRuns) {
  Account a = trial();
  create(a, "live-box");
  auto env = envWith(a.state);
  e2e::Pty pty({"exec", "live-box", "--", "sh", "-c", "mkfifo go && echo first && echo second >&2 && cat go && rm go"},
               env);
  EXPECT_TRUE(pty.waitFor("first")) << pty.output();
  EXPECT_TRUE(pty.waitFor("second")) << pty.output();
  auto fed = velmorane({"exec", "live-box", "--", "sh", "-c", "echo fed > go"}, env);
  EXPECT_EQ(fed.code, 0) << fed.err;
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_NE(pty.output().find("fed"), std::string::npos) << pty.output();
}

TEST(Exec, JSONHoldsBothStreamsAndTheExitCode) {
  Account a = trial();
  create(a, "json-box");
  auto env = envWith(a.state);
  auto r = velmorane({"exec", "--json", "json-box", "--", "sh", "-c", "printf 'o\\n'; printf 'e' >&2; exit 3"}, env);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "{\n  \"exit_code\": 3,\n  \"id\": \"json-box\",\n  \"stderr\": \"e\",\n  \"stdout\": \"o\\n\"\n}\n");
  EXPECT_EQ(r.err, "");
  auto f = velmorane({"exec", "json-box", "--json", "--", "false"}, env);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out, "{\n  \"exit_code\": 1,\n  \"id\": \"json-box\",\n  \"stderr\": \"\",\n  \"stdout\": \"\"\n}\n");
  // A failure is one error document.
  auto missing = velmorane({"exec", "--json", "nope", "--", "true"}, env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "{\n  \"error\": \"no computer named \\\"nope\\\"; see `velmorane ls`\"\n}\n");
}

TEST(Exec, RememberedConnectionSkipsTheControlAPI) {
  Account a = signedIn();
  json c = create(a, "mem-box");
  json st = a.state;
  st["known"] = {{"mem-box", {{"id", c.at("sandboxID")}, {"token", c.at("envdAccessToken")}}}};
  auto env = envWith(st);

  resetRequests();
  auto r = velmorane({"exec", "mem-box", "--", "echo", "hi"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hi\n");
  json seen = requests();
  EXPECT_EQ(seen.at("api"), json::object());
  EXPECT_EQ(seen.at("auth"), json::object());
  EXPECT_EQ(seen.at("sandbox").value("POST /process.Process/Start", 0), 1);
  EXPECT_EQ(readState(env).value("last", ""), "mem-box");
}

TEST(Exec, StaleRememberedTokensFallBackToTheServiceAndAreReplaced) {
  Account a = signedIn();
  json c = create(a, "re-box");
  json st = a.state;
  st["known"] = {{"re-box", {{"id", c.at("sandboxID")}, {"token", "ea_stale"}}}};
  auto env = envWith(st);

  resetRequests();
  auto r = velmorane({"exec", "re-box", "--", "echo", "fresh"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "fresh\n");
  EXPECT_EQ(requests().at("api").value("GET /v1/computers", 0), 1);
  json saved = readState(env);
  EXPECT_EQ(saved["known"]["re-box"]["token"], c.at("envdAccessToken"));
  EXPECT_EQ(saved["last"], "re-box");
}

TEST(Exec, StoppedComputerIsLookedUpAndReported) {
  Account a = signedIn();
  json c = create(a, "sleepy");
  json st = a.state;
  st["known"] = {{"sleepy", {{"id", c.at("sandboxID")}, {"token", c.at("envdAccessToken")}}}};
  st["last"] = "sleepy";
  auto env = envWith(st);
  cloud().request("POST", api("/__test/stop"), {{"name", "sleepy"}});

  resetRequests();
  auto r = velmorane({"exec", "--", "true"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velmorane: sleepy is stopped; wake it with `velmorane start sleepy`\n");
  EXPECT_EQ(requests().at("api").value("GET /v1/computers", 0), 1);

  // The stale connection is gone from the file, so the next exec doesn't try it.
  EXPECT_FALSE(readState(env).value("known", json::object()).contains("sleepy")) << readState(env).dump();
  resetRequests();
  auto again = velmorane({"exec", "--", "true"}, env);
  EXPECT_EQ(again.err, r.err);
  EXPECT_EQ(requests().at("sandbox").value("POST /process.Process/Start", 0), 0);
}

// A remembered token that would add a header of its own never goes out:
// the remembered way fails before sending, and the service's way takes over
// and replaces it.
TEST(Exec, ARememberedTokenThatWouldAddAHeaderIsNeverSent) {
  Account a = signedIn();
  json c = create(a, "inject-box");
  json st = a.state;
  std::string token = c.at("envdAccessToken");
  st["known"] = {{"inject-box", {{"id", c.at("sandboxID")}, {"token", token + "\r\nX-Injected: yes"}}}};
  auto env = envWith(st);

  resetRequests();
  auto r = velmorane({"exec", "inject-box", "--", "echo", "ok"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  json seen = requests();
  EXPECT_EQ(seen.at("api").value("GET /v1/computers", 0), 1) << "the remembered way was not taken";
  EXPECT_EQ(seen.at("sandbox").value("POST /process.Process/Start", 0), 1);
  EXPECT_EQ(readState(env)["known"]["inject-box"]["token"], token);
}

// The local agent ends processes with 0 to 255; a stand-in for the computer
// proxy sends the one reply that carries a negative code: a start event, an
// end event with exit_code -1, and the end of the stream.
TEST(Exec, NegativeRemoteExitCodeIsPassedOn) {
  auto envelope = [](char flags, const std::string& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    return std::string{flags, char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + payload;
  };
  const std::string started("\x0a\x04\x0a\x02\x08\x07", 6);        // start {pid 7}
  const std::string ended("\x0a\x06\x1a\x04\x08\x01\x10\x01", 8);  // end {exit_code -1, exited}
  const std::string reply = envelope(0, started) + envelope(0, ended) + envelope(2, "{}");
  Account a = signedIn();
  json st = a.state;
  st["known"] = {{"far-box", {{"id", "ifar"}, {"token", "ea_far"}}}};
  auto env = envWith(st);

  struct StandIn {
    httplib::Server server;
    std::thread serving;
    ~StandIn() {
      server.stop();
      if (serving.joinable()) serving.join();
    }
  } proxy;
  proxy.server.Post("/process.Process/Start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/connect+proto");
  });
  int port = proxy.server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  proxy.serving = std::thread([&] { proxy.server.listen_after_bind(); });
  while (!proxy.server.is_running()) std::this_thread::yield();

  env["VELMORANE_SANDBOX_URL"] = "http://127.0.0.1:" + std::to_string(port);
  auto text = velmorane({"exec", "far-box", "--", "true"}, env);
  auto doc = velmorane({"exec", "far-box", "--json", "--", "true"}, env);
  EXPECT_EQ(text.code, 255);  // -1 as a process exit status
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(doc.code, 255);
  EXPECT_EQ(doc.out, "{\n  \"exit_code\": -1,\n  \"id\": \"far-box\",\n  \"stderr\": \"\",\n  \"stdout\": \"\"\n}\n");
}

}  // namespace
