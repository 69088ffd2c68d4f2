// velmorane ssh and ssh-config against the local service, with the real
// OpenSSH client: ssh, scp and rsync reach a computer through its process
// stream, host keys are pinned, and ~/.ssh/config is changed by one line
// that --remove takes out again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::velmorane;
using nlohmann::json;

// Runs the built program and the system's ssh, scp and rsync against real computers and checks
// exit codes, output and the files left on disk. Most tests start from a Box, which brings an
// account, a computer and an environment; those that use the system clients call setUp first,
// because the clients are pointed at the config file that ssh-config writes. The ssh-config tests
// compare the user's file before and after each run. The lost-service test starts a service of its
// own, because it kills it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An ofstream makes no directories, so the parents are created first. The unnamed stream is closed
// at the end of its statement, so the text is in the file before the caller starts a program that
// reads it.
void spit(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type and keeps the permission bits: st_mode 0100640 gives 0640. stat
// follows links, so a link reports its target's mode, and a missing file gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Members are initialized in the order they are declared, and the later ones read the earlier:
// record needs account and name, env needs account, home and config need env. Keep that order when
// adding or moving one.
struct Box {
  e2e::Account account = e2e::signedIn();
  // The random part keeps two boxes, which one test below builds side by side, from asking for the
  // same name.
  std::string name = "ssh-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
  std::string home = env.at("HOME");
  std::string config = env.at("VELMORANE_CONFIG_DIR");
  std::string host = name + ".velmorane";

  // ssh reads the account's own ~/.ssh/config, not $HOME's: the tests name
  // the file ssh-config wrote to.
  std::vector<std::string> ssh(std::vector<std::string> args) const {
    // The option has to stand before the host, because ssh takes the words after the host as the
    // remote command. {host, "uname", "-a"} becomes -F, the file, host, uname, -a. args is a copy,
    // so the caller's list stays as it was.
    args.insert(args.begin(), {"-F", home + "/.ssh/config"});
    return args;
  }
  // Fits ssh and scp, which both take -F. rsync has no such option, so its test hands it a whole
  // ssh command line through sh instead.
  e2e::Run run(const std::string& program, const std::vector<std::string>& args, const std::string& in = "") const {
    std::vector<std::string> argv = {"/usr/bin/" + program};
    for (const auto& a : ssh(args)) argv.push_back(a);
    return e2e::runProgram(argv, env, in);
  }
  e2e::Run sh(const std::string& line) const { return e2e::runProgram({"/bin/sh", "-c", line}, env); }
  // A separate step and not part of construction, because ASSERT_EQ returns from the function it
  // is in and so needs one that returns void.
  void setUp() const {
    auto r = velmorane({"ssh-config"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

// Every file under dir, with its bytes and mode.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const std::string& dir) {
  // A map sorted by path makes two snapshots comparable with ==, whatever order the directory is
  // read in. Directories themselves are not recorded.
  std::map<std::string, std::pair<std::string, unsigned>> out;
  // symlink_status describes the link and not what it points to. A link is therefore noted as "->
  // target", and replacing it by a plain file with the same bytes still shows as a change.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (fs::is_regular_file(e.symlink_status()) || fs::is_symlink(e.symlink_status()))
      out[e.path().string()] = {fs::is_symlink(e.symlink_status()) ? "-> " + fs::read_symlink(e.path()).string()
                                                                   : slurp(e.path().string()),
                                modeOf(e.path().string())};
  return out;
}

TEST(Ssh, CommandsRunAfterSshConfigWithTheClientsOwnKeysAndAStoppedComputerIsWoken) {
  Box box;
  box.setUp();
  auto r = box.run("ssh", {box.host, "uname", "-a"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Linux"), std::string::npos) << r.out;

  // The key pair and the pinned host key are the program's, in its own
  // folder; the user's ~/.ssh holds only the config.
  EXPECT_EQ(modeOf(box.config + "/ssh/id_ed25519"), 0600u);
  // Looked for after the first connection, and by key type only, since the test doesn't know the
  // key itself.
  EXPECT_NE(slurp(box.config + "/ssh/known_hosts").find("ssh-ed25519"), std::string::npos);
  for (const auto& e : fs::directory_iterator(box.home + "/.ssh")) EXPECT_EQ(e.path().filename(), "config");

  // velmorane ssh NAME -- words: each word arrives whole, the exit code comes back.
  r = velmorane({"ssh", box.name, "--", "sh", "-c", "echo \"$1\"; exit 3", "sh", "two words"}, box.env);
  // sh -c takes the word after the script as $0 and the next as $1, so $1 is "two words". Had the
  // words been joined and split again on the way, $1 could not hold both.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "two words\n");

  // Nothing starts the computer again between the stop and the ssh below, so the connection itself
  // has to wake it.
  ASSERT_EQ(velmorane({"stop", box.name}, box.env).code, 0);
  r = box.run("ssh", {box.host, "echo", "awake"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "awake\n");
}

// There is no setUp here: velmorane ssh has to work without ssh-config having run.
TEST(Ssh, InteractiveSessionOnATerminal) {
  Box box;
  e2e::Pty pty({"ssh", box.name}, box.env);
  // A terminal echoes what is typed, so the sum is what tells the answer from the echo: "ready-42"
  // appears only once the remote shell has worked it out.
  pty.send("echo ready-$((6*7)); tty\n");
  ASSERT_TRUE(pty.waitFor("ready-42")) << pty.output();
  // tty names a device only if its standard input is a terminal, which shows that the far side got
  // one too.
  ASSERT_TRUE(pty.waitFor("/dev/pts/")) << pty.output();
  pty.send("exit 7\n");
  EXPECT_EQ(pty.wait(), 7) << pty.output();
}

TEST(Ssh, ScpOf100MiBBothWaysKeepsTheHash) {
  Box box;
  box.setUp();
  std::string dir = e2e::tempDir("scp");
  // Encrypting zeros under a fixed passphrase without a salt gives the same bytes in each run, and
  // bytes that don't compress. head ends the stream at 100 MiB, and since it is last in the pipe
  // its exit code is the one checked; what openssl says about the closed pipe is dropped.
  auto made = box.sh("openssl enc -aes-128-ctr -pass pass:velmorane -nosalt -pbkdf2 < /dev/zero 2>/dev/null | head -c 100M > '" +
                     dir + "/up'");
  ASSERT_EQ(made.code, 0) << made.err;
  auto r = box.run("scp", {"-q", dir + "/up", box.host + ":/tmp/big"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = box.run("scp", {"-q", box.host + ":/tmp/big", dir + "/down"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto sums = box.sh("cd '" + dir + "' && sha256sum up down | cut -c1-64");
  ASSERT_EQ(sums.code, 0);
  // Two lines of 64 hex digits and a newline make 2 × 65 = 130 characters, so the halves can be
  // compared as they are. cut removes the file names, which would differ.
  ASSERT_EQ(sums.out.size(), 130u) << sums.out;
  EXPECT_EQ(sums.out.substr(0, 65), sums.out.substr(65));
}

TEST(Ssh, RsyncOfATreeSendsNothingTheSecondTime) {
  Box box;
  box.setUp();
  std::string tree = e2e::tempDir("tree");
  // Size and letter change with i, so mixed-up files would show: i = 19 gives d3/f19 with 1019
  // bytes of 't', the file read back at the end.
  for (int i = 0; i < 20; ++i) spit(tree + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i), std::string(1000 + i, 'a' + i % 26));
  std::string ssh = "ssh -F '" + box.home + "/.ssh/config'";
  // The double quotes are for sh, the single quotes inside them for rsync, which splits the -e
  // value into words itself. The slash after tree copies its contents, so d3 lands directly in
  // /tmp/tree.
  std::string line = "rsync -a --stats -e \"" + ssh + "\" '" + tree + "/' " + box.host + ":/tmp/tree/";
  auto first = box.sh(line);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("Number of regular files transferred: 20"), std::string::npos) << first.out;
  auto second = box.sh(line);
  ASSERT_EQ(second.code, 0) << second.err;
  // -a keeps modification times, and rsync skips a file whose size and time match, so the second
  // run has nothing to transfer.
  EXPECT_NE(second.out.find("Number of regular files transferred: 0"), std::string::npos) << second.out;
  auto there = velmorane({"exec", box.name, "--", "sh", "-c", "cat /tmp/tree/d3/f19 | wc -c"}, box.env);
  EXPECT_EQ(there.out, "1019\n");
}

TEST(Ssh, LocalForwardReachesAWebServerInside) {
  Box box;
  box.setUp();
  // The local service shares this machine's network: the two ports differ.
  int remote = 20000 + static_cast<int>(std::stoul(e2e::randomHex(4), nullptr, 16) % 20000), local = remote + 1;
  // page.here and page.there are two paths to one directory: the test writes the file through the
  // first, and the server inside serves it from the second.
  auto page = e2e::remoteDir(box.name);
  spit(page.here + "/page.txt", "served inside\n");
  // ExitOnForwardFailure ends ssh if the local port is taken, instead of leaving a session without
  // the forward. python3 -u writes its "Serving HTTP" line at once; buffered, it could be held
  // back while the test waits for it.
  e2e::Pty ssh(e2e::Pty::Program{"/usr/bin/ssh"},
               box.ssh({"-o", "ExitOnForwardFailure=yes", "-L", std::to_string(local) + ":127.0.0.1:" + std::to_string(remote),
                        box.host, "cd " + page.there + " && exec python3 -u -m http.server " + std::to_string(remote) +
                                      " --bind 127.0.0.1"}),
               box.env);
  // The forward listens once the connection is up, before the command runs.
  ASSERT_TRUE(ssh.waitFor("Serving HTTP")) << ssh.output();
  auto got = e2e::runProgram({"/usr/bin/curl", "-sSf", "--max-time", "10", "http://127.0.0.1:" + std::to_string(local) + "/page.txt"},
                             box.env);
  EXPECT_EQ(got.out, "served inside\n") << got.err << ssh.output();
}

TEST(Ssh, AChangedHostKeyIsRefused) {
  Box box;
  box.setUp();
  // The login has to work before the key is replaced, or the refusal below could have another
  // cause.
  ASSERT_EQ(box.run("ssh", {box.host, "true"}).code, 0);
  // The key is changed through exec, which doesn't depend on the ssh login under test. The old
  // file is removed first because ssh-keygen asks before it overwrites one.
  auto changed = velmorane({"exec", box.name, "--", "sh", "-c",
                            "cd ~/.velmorane/ssh && rm host_key && ssh-keygen -q -t ed25519 -N '' -f host_key"},
                           box.env);
  ASSERT_EQ(changed.code, 0) << changed.err;
  auto r = box.run("ssh", {box.host, "touch", "/tmp/ran"});
  // 255 is ssh's own exit code for a failed connection; a command that ran would have returned its
  // own.
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << r.err;
  // test -e exits with 1 when the file is absent, so touch never ran inside.
  EXPECT_EQ(velmorane({"exec", box.name, "--", "test", "-e", "/tmp/ran"}, box.env).code, 1);
}

TEST(SshConfig, DryRunChangesNothingAndRemoveRestoresTheFileExactly) {
  Box box;
  std::string user = box.home + "/.ssh/config";
  // The missing last newline catches a restore that works line by line and adds one. Mode 0640
  // likewise differs from the 0600 a newly created config gets, so a file made anew instead of
  // kept would show.
  std::string before = "Host old\n  User someone\n# no newline at the end";
  spit(user, before);
  ::chmod(user.c_str(), 0640);
  auto files = snapshot(box.home);

  auto dry = velmorane({"ssh-config", "--dry-run", "--json"}, box.env);
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(snapshot(box.home), files);
  json doc = json::parse(dry.out);
  EXPECT_EQ(doc["hosts"], json::array({box.host}));
  // VELMORANE_BIN is a string literal that the compiler joins with its neighbours, so the line
  // must name the very program under test.
  EXPECT_NE(doc["text"].get<std::string>().find("ProxyCommand \"" VELMORANE_BIN "\" ssh --stdio " + box.name),
            std::string::npos);

  for (int i = 0; i < 2; ++i) ASSERT_EQ(velmorane({"ssh-config"}, box.env).code, 0);
  std::string after = slurp(user);
  // The Include has to come first: after "Host old" it would belong to that block and apply to
  // that host only.
  EXPECT_EQ(after, "Include \"" + box.config + "/ssh/config\"\n" + before);  // once, however often
  EXPECT_EQ(modeOf(user), 0640u);
  // The real client has to accept the combined file, not only find the expected text in it.
  ASSERT_EQ(box.run("ssh", {box.host, "true"}).code, 0);

  ASSERT_EQ(velmorane({"ssh-config", "--remove"}, box.env).code, 0);
  EXPECT_EQ(slurp(user), before);
  EXPECT_EQ(modeOf(user), 0640u);
  EXPECT_FALSE(fs::exists(box.config + "/ssh/config"));
}

TEST(SshConfig, ALinkedConfigIsWrittenThroughAndAMissingOneComesAndGoes) {
  Box box;
  // A link, as dotfile managers make: the file it names changes, the link stays.
  std::string real = box.home + "/dotfiles/ssh_config";
  spit(real, "Host *\n  ServerAliveInterval 30\n");
  fs::create_directories(box.home + "/.ssh");
  // A relative target is resolved from the directory that holds the link, so this one leads from
  // .ssh to dotfiles/ssh_config beside it.
  fs::create_symlink("../dotfiles/ssh_config", box.home + "/.ssh/config");
  ASSERT_EQ(velmorane({"ssh-config"}, box.env).code, 0);
  // Writing a new file and renaming it over this path would leave a plain file here and the real
  // one unchanged.
  EXPECT_TRUE(fs::is_symlink(box.home + "/.ssh/config"));
  EXPECT_EQ(slurp(real), "Include \"" + box.config + "/ssh/config\"\nHost *\n  ServerAliveInterval 30\n");
  ASSERT_EQ(velmorane({"ssh-config", "--remove"}, box.env).code, 0);
  EXPECT_EQ(slurp(real), "Host *\n  ServerAliveInterval 30\n");

  // A second box, whose user has no config: ssh-config creates one, readable by its owner only,
  // and --remove deletes it instead of leaving an empty file.
  Box fresh;
  ASSERT_EQ(velmorane({"ssh-config"}, fresh.env).code, 0);
  EXPECT_EQ(modeOf(fresh.home + "/.ssh/config"), 0600u);
  ASSERT_EQ(velmorane({"ssh-config", "--remove"}, fresh.env).code, 0);
  EXPECT_FALSE(fs::exists(fresh.home + "/.ssh/config"));
}

TEST(SshConfig, BadInputIsRefusedBeforeAnythingIsWritten) {
  Box box;
  // A config that can't be read (a folder in its place) is an error, not an empty file.
  fs::create_directories(box.home + "/.ssh/config");
  auto r = velmorane({"ssh-config"}, box.env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("~/.ssh/config"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(box.home + "/.ssh/config"));
  // The key folder must not exist either, so the unreadable config has to be noticed before any
  // key is made.
  EXPECT_FALSE(fs::exists(box.config + "/ssh"));

  // These are mistakes in the command line and exit with 2; the unreadable config above is a
  // failure while running and exits with 1. A name with a line break in it is refused like one
  // with capitals.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ssh", "Not-Valid"}, "isn't a valid name"},
      {{"ssh", "--stdio", "a\nHost *"}, "isn't a valid name"},
      {{"ssh", "a", "b"}, "usage: velmorane ssh"},
      {{"ssh", "--stdio"}, "usage: velmorane ssh"},
      {{"ssh", "--bogus", box.name}, "unknown flag --bogus"},
      {{"ssh-config", "extra"}, "usage: velmorane ssh-config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    r = velmorane(c.args, box.env);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(box.config + "/ssh"));
}

TEST(SshStdio, StandardOutputCarriesOnlyTheConnection) {
  Box box;
  box.setUp();
  // An input that ends at once: the server's greeting, then the end.
  auto r = velmorane({"ssh", "--stdio", box.name}, box.env);
  // rfind from position 0 matches only at the very start. A single byte ahead of the greeting
  // would fail here, as it would confuse an ssh client that reads this output as the connection.
  EXPECT_EQ(r.out.rfind("SSH-2.0-", 0), 0u) << r.out;
  // Errors, even under --json, are one line on standard error.
  r = velmorane({"ssh", "--json", "--stdio", "gone-" + e2e::randomHex(4)}, box.env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("velmorane: no computer named gone-"), std::string::npos) << r.err;
}

TEST(SshStdio, ALostServiceEndsTheSessionPromptly) {
  e2e::Cloud own;
  e2e::Env env = own.env();
  auto made = velmorane({"run", "lost", "--", "true"}, env);
  ASSERT_EQ(made.code, 0) << made.err;
  // The session goes to the service started above, because killing the one the other tests use
  // would break them.
  e2e::Pty pty({"ssh", "lost"}, env);
  pty.send("echo in-$((1+1))\n");
  // An answer from the remote shell shows the session is live before the service goes away.
  ASSERT_TRUE(pty.waitFor("in-2")) << pty.output();
  own.kill();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(pty.wait(std::chrono::seconds(10)), 255) << pty.output();
  // The wait allows 10 seconds and the limit is 5, so an exit after 6 still returns its code and
  // output for the report but fails as too slow.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_NE(pty.output().find("closed"), std::string::npos) << pty.output();
}

}  // namespace
