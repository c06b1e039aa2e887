// SPDX-License-Identifier: Apache-2.0
// The built sealwick-encrypt on a real terminal: tmux runs it in a window of
// fixed size, on a private server per test, against a recipient served over
// loopback HTTPS; keys go in with send-keys, the screen is read back with
// capture-pane, and a shell around the program records the terminal's
// settings before and after it and its exit status. The recipient's DID
// document is held back until the test has seen the spinner, so every phase
// can be looked at. Also the end of the terminal's input, on a
// pseudo-terminal of the test's own.
#include "support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "encryptor/recipients_fixture.h"
#include "support/network.h"

namespace sealwick::encryptcmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using encryptor::test::didDocument;
using encryptor::test::DocKey;
using testing::ReadFor;
using testing::WaitForChild;
using testing::WaitForRawMode;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Generous: the machine may be busy, and nothing here waits this long
// unless something is wrong.
constexpr auto kPatience = 60s;

std::string findTmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::string& screen, const std::string& line) {
  for (const std::string& l : lines(screen)) {
    if (l == line) return true;
  }
  return false;
}

// Requests for the document wait at the gate until the test opens it, one
// request per opening.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    const int me = arrived_++;
    cv_.wait_for(lock, kPatience, [&] { return opened_ > me; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    ++opened_;
    cv_.notify_all();
  }
  void OpenForGood() {
    std::lock_guard lock(mu_);
    opened_ = 1 << 20;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int opened_ = 0;
};

// An organisation with two keys whose DID document is served through the
// gate.
class GatedRecipient {
 public:
  GatedRecipient() {
    const std::string doc = didDocument(server_.DID(), {active_, finance_});
    server_.Get(testkit::TLSServer::DIDPath(""),
                [this, doc](const httplib::Request&, httplib::Response& res) {
                  ++fetches_;
                  gate_.Pass();
                  res.set_content(doc, "application/json");
                });
  }
  ~GatedRecipient() { gate_.OpenForGood(); }

  Gate& gate() { return gate_; }
  int Fetches() const { return fetches_; }
  std::string DID() const { return server_.DID(); }
  std::string Email() const { return "bob@" + DID().substr(std::string("did:web:").size()); }
  const DocKey& Finance() const { return finance_; }

 private:
  DocKey active_{"active-encrypt", testkit::NewX25519KeyPair(), ""};
  DocKey finance_{"finance-encrypt", testkit::NewX25519KeyPair(), ""};
  Gate gate_;
  std::atomic<int> fetches_ = 0;
  testkit::TLSServer server_;
};

// One tmux server on a socket of its own, with one window running the
// program inside a shell that records the terminal's settings and the exit
// status. Files of the run live in control(); the program runs in work().
class TmuxScreen {
 public:
  // env: variables for the program beyond (or instead of) its own
  // configuration home and the loopback servers' authority as SSL_CERT_FILE.
  TmuxScreen(const std::vector<std::string>& args, int columns, int rows,
             const std::map<std::string, std::string>& env = {}) {
    tmux_ = findTmux();
    if (tmux_.empty()) return;
    std::string command = quoted((testing::BinDir() / "sealwick-encrypt").string());
    for (const std::string& a : args) command += " " + quoted(a);
    const fs::path ctl = control_.path();
    WriteFile(ctl / "run.sh", "cd " + quoted(work_.path().string()) + "\n" + "stty -a > " +
                                  quoted((ctl / "stty.before").string()) + "\n" +
                                  "printf 'before the screen\\n'\n"
                                  // Its own process, so that the test can signal it by its id.
                                  "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " +
                                  quoted((ctl / "pid").string()) + " " + command + "\n" +
                                  "status=$?\n"
                                  "stty -a > " +
                                  quoted((ctl / "stty.after").string()) + "\n" + "echo $status > " +
                                  quoted((ctl / "status.tmp").string()) + "\n" + "mv " +
                                  quoted((ctl / "status.tmp").string()) + " " +
                                  quoted((ctl / "status").string()) + "\n" +
                                  "printf 'after the screen\\n'\n"
                                  "exec sleep 100000\n");
    std::map<std::string, std::string> vars = {{"SSL_CERT_FILE", testkit::TLSServer::CAFile()},
                                               {"SEALWICK_HOME", home_.path().string()}};
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> session = {
        "new-session",       "-d", "-s", "screen", "-x", std::to_string(columns), "-y",
        std::to_string(rows)};
    for (const auto& [name, value] : vars)
      session.insert(session.end(), {"-e", name + "=" + value});
    session.push_back("sh " + quoted((ctl / "run.sh").string()));
    started_ = tmux(session);
  }
  ~TmuxScreen() {
    if (started_) (void)tmux({"kill-server"});
  }

  bool Available() const { return !tmux_.empty(); }
  bool Started() const { return started_; }
  const fs::path& work() const { return work_.path(); }
  const fs::path& control() const { return control_.path(); }

  std::string Capture() { return tmuxOutput({"capture-pane", "-p", "-t", "screen"}); }
  // The screen with its attributes and colours as escape sequences.
  std::string CaptureStyled() { return tmuxOutput({"capture-pane", "-p", "-e", "-t", "screen"}); }
  // A pane property in tmux's format notation, e.g. "#{alternate_on}".
  std::string Format(const std::string& format) {
    std::string out = tmuxOutput({"display-message", "-p", "-t", "screen", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Type(const std::string& text) { (void)tmux({"send-keys", "-t", "screen", "-l", text}); }
  void Press(const std::string& key) { (void)tmux({"send-keys", "-t", "screen", key}); }
  void Resize(int columns, int rows) {
    (void)tmux({"resize-window", "-t", "screen", "-x", std::to_string(columns), "-y",
                std::to_string(rows)});
  }

  // The screen once every text is on it; what was last seen when the
  // patience ran out (with a failure reported).
  std::string WaitFor(const std::vector<std::string>& texts) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string screen;
    for (;;) {
      screen = Capture();
      bool all = true;
      for (const std::string& t : texts) all = all && screen.find(t) != std::string::npos;
      if (all) return screen;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    std::string wanted;
    for (const std::string& t : texts) wanted += "\n  " + t;
    ADD_FAILURE() << "never saw:" << wanted << "\nscreen:\n" << screen;
    return screen;
  }

  // The program's exit status as the shell saw it (128 + n: signal n).
  std::optional<int> WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(control() / "status")) return std::stoi(ReadFile(control() / "status"));
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the program did not end; screen:\n" << Capture();
    return std::nullopt;
  }

  pid_t Pid() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = fs::exists(control() / "pid") ? ReadFile(control() / "pid") : "";
      if (text.ends_with("\n")) return static_cast<pid_t>(std::stol(text));
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  // The terminal as the program found it and as it left it.
  void ExpectTerminalRestored() {
    EXPECT_EQ(ReadFile(control() / "stty.after"), ReadFile(control() / "stty.before"));
    EXPECT_EQ(Format("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "0 1 1");
    const std::string screen = WaitFor({"after the screen"});
    EXPECT_TRUE(hasLine(screen, "before the screen")) << screen;
    EXPECT_EQ(screen.find("Sealwick Encrypt"), std::string::npos) << screen;
  }

 private:
  testing::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-S", (control_.path() / "tmux.sock").string(), "-f",
                                    "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    testing::RunOptions options;
    // A terminal type for tmux itself, and no tmux of the developer's.
    options.Env = {{"TERM", "xterm-256color"}, {"TMUX", ""}};
    return testing::RunProgramWith(tmux_, all, options);
  }
  bool tmux(const std::vector<std::string>& args) {
    testing::RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << "tmux " << args.front() << ": " << r.err;
    return r.exitCode == 0;
  }
  std::string tmuxOutput(const std::vector<std::string>& args) { return run(args).out; }

  std::string tmux_;
  TempDir control_;
  TempDir work_;
  TempDir home_;
  bool started_ = false;
};

#define START_SCREEN(screen)                                            \
  do {                                                                  \
    if (!(screen).Available()) GTEST_SKIP() << "tmux is not installed"; \
    ASSERT_TRUE((screen).Started());                                    \
  } while (0)

const std::string kOriginal = "quarterly figures\n\x01\x02\xff binary too\n";

// The whole way through: a recipient typed with blanks around it, the key
// menu (with a resize while it shows), the spinner while encrypting, the
// steps and summary, q; then the envelope opens to the original.
TEST(EncryptScreenTerminalTest, TypedRecipientMenuAndSuccess) {
  GatedRecipient recipient;
  TmuxScreen screen({"report.txt"}, 100, 40);
  WriteFile(screen.work() / "report.txt", kOriginal);
  START_SCREEN(screen);

  std::string s = screen.WaitFor({"Enter to continue, Esc to cancel"});
  EXPECT_TRUE(hasLine(s, "   Sealwick Encrypt")) << s;
  EXPECT_TRUE(hasLine(s, "  Document:  report.txt")) << s;
  EXPECT_TRUE(hasLine(s, "  Recipient: > alice@acme.example or did:web:acme.example")) << s;

  screen.Type("   " + recipient.Email() + "  ");
  screen.WaitFor({"  Recipient: >    " + recipient.Email()});
  screen.Press("Enter");
  s = screen.WaitFor({"Resolving recipient...", "Press Esc to cancel"});
  EXPECT_TRUE(hasLine(s, "  Recipient: " + recipient.Email())) << s;

  recipient.gate().Open();
  s = screen.WaitFor({"Select encryption key:", "Press 1-2 to select, Esc to cancel"});
  EXPECT_TRUE(hasLine(s, "    [1] #active-encrypt           (org key)")) << s;
  EXPECT_TRUE(hasLine(s, "    [2] #finance-encrypt          (dept or personal)")) << s;
  screen.Press("q");  // not a way out here
  screen.Resize(80, 30);
  s = screen.WaitFor({"Select encryption key:"});
  EXPECT_EQ(screen.Format("#{window_width}"), "80");
  EXPECT_TRUE(hasLine(s, "    [2] #finance-encrypt          (dept or personal)")) << s;

  // The pipeline seals to the key the menu offered without fetching the
  // document again, so nothing holds it back: the spinner may come and go
  // between two looks (the signal test below sees it, held at the gate).
  screen.Press("2");
  s = screen.WaitFor({"DOCUMENT ENCRYPTED", "Press q to quit"});
  EXPECT_TRUE(hasLine(s, "  Recipient: " + recipient.Email())) << s;
  EXPECT_EQ(recipient.Fetches(), 1);
  const std::string dash = " \xe2\x80\x94 ";
  for (const std::string& row : {"  [PASS] Resolve recipient DID" + dash + recipient.Email(),
                                 std::string("  [PASS] Fetch DID document"),
                                 "  [PASS] Select encryption key" + dash + "#finance-encrypt",
                                 "  [PASS] Encrypt document" + dash + "X25519-HKDF-AES256GCM-v1",
                                 "  [PASS] Write .enc + .meta files" + dash + "report.txt.enc"}) {
    EXPECT_TRUE(hasLine(s, row)) << row << "\n" << s;
  }
  EXPECT_NE(s.find("Encrypted: report.txt.enc"), std::string::npos) << s;
  EXPECT_NE(s.find("Metadata:  report.txt.meta"), std::string::npos) << s;
  screen.Resize(100, 40);  // back to the size the program started with
  s = screen.WaitFor({"DOCUMENT ENCRYPTED"});
  EXPECT_EQ(screen.Format("#{window_width}"), "100");
  EXPECT_TRUE(hasLine(s, "  [PASS] Fetch DID document")) << s;
  // The pipeline's own lines were printed over the screen and painted over.
  EXPECT_EQ(s.find("Resolving DID:"), std::string::npos) << s;
  EXPECT_EQ(s.find("Using key:"), std::string::npos) << s;

  screen.Press("q");
  EXPECT_EQ(screen.WaitForExit(), 0);
  screen.ExpectTerminalRestored();
  // The outcome stays on the terminal once the screen has gone.
  s = screen.WaitFor({"after the screen"});
  EXPECT_TRUE(hasLine(s, "Encrypted: report.txt.enc")) << s;
  EXPECT_TRUE(hasLine(s, "Metadata:  report.txt.meta")) << s;

  std::string why;
  auto plain = testkit::OpenEnvelope(ReadFile(screen.work() / "report.txt.enc"),
                                     recipient.Finance().Pair.PrivateKey, &why);
  ASSERT_TRUE(plain) << why;
  auto bundle = testkit::OpenBundle(*plain, &why);
  ASSERT_TRUE(bundle) << why;
  EXPECT_EQ(bundle->Filename, "report.txt");
  EXPECT_EQ(bundle->Content, kOriginal);
  EXPECT_NE(
      ReadFile(screen.work() / "report.txt.meta").find("\"recipientKeyId\": \"finance-encrypt\""),
      std::string::npos);
}

// The screen against the local test network, as a user would run it: a file
// signed with the network's authorities, a recipient with three keys typed by
// e-mail address, key 3 from the menu; the network's opener gives back the
// file and a sidecar that still verifies.
TEST(EncryptScreenTerminalTest, AgainstTheTestNetwork) {
  testing::TestNetwork net;
  ASSERT_TRUE(net.Ready()) << net.Problem();
  TmuxScreen screen({"report.txt"}, 100, 40, net.Env());
  WriteFile(screen.work() / "report.txt", kOriginal);
  const testing::RunResult sign =
      net.Run("sealwick-sign-dir", {screen.work().string(), "--profile", "pq"});
  ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
  START_SCREEN(screen);

  screen.WaitFor({"Enter to continue, Esc to cancel"});
  const std::string email = "team@" + net.Domain();
  screen.Type(email);
  screen.Press("Enter");
  std::string s = screen.WaitFor({"Select encryption key:", "Press 1-3 to select, Esc to cancel"});
  EXPECT_TRUE(hasLine(s, "    [3] #finance-encrypt          (dept or personal)")) << s;
  screen.Press("3");
  s = screen.WaitFor({"DOCUMENT ENCRYPTED", "Press q to quit"});
  EXPECT_TRUE(hasLine(s, "  [PASS] Select encryption key \xe2\x80\x94 #finance-encrypt")) << s;
  screen.Press("q");
  EXPECT_EQ(screen.WaitForExit(), 0);
  screen.ExpectTerminalRestored();

  const fs::path opened = screen.work() / "opened" / "report.txt";
  fs::create_directories(opened.parent_path());
  testing::RunResult r = net.Run(
      "sealwick-testnet", {"open", (screen.work() / "report.txt.enc").string(), "--key",
                           net.RecipientKey("org", "finance-encrypt"), "--out", opened.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(opened), kOriginal);
  r = net.Run("sealwick-testnet", {"verify", opened.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[OK]   post-quantum manifest proof: ML-DSA-44"), std::string::npos)
      << r.out;
}

// A port that nothing listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return 9;  // discard: closed on any machine that runs these tests
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// An unreachable host ends in the error view, wrapped to the window, and
// nothing is written.
TEST(EncryptScreenTerminalTest, UnreachableHostShowsTheError) {
  const std::string did = "did:web:127.0.0.1%3A" + std::to_string(closedPort()) + ":users:nobody";
  TmuxScreen screen({"report.txt", did}, 50, 30);
  WriteFile(screen.work() / "report.txt", kOriginal);
  START_SCREEN(screen);

  const std::string s = screen.WaitFor({"Press q to quit"});
  std::vector<std::string> error;
  for (const std::string& line : lines(s)) {
    if (line.starts_with("  Error: ") || (!error.empty() && !error.back().empty())) {
      error.push_back(line);
    }
  }
  ASSERT_FALSE(error.empty()) << s;
  EXPECT_TRUE(error.front().starts_with("  Error: failed to fetch DID document: ")) << s;
  ASSERT_GE(error.size(), 3u) << s;  // the cause on the lines below, then a blank
  for (const std::string& line : error) {
    EXPECT_TRUE(line.empty() || line.starts_with("  ")) << line;
    EXPECT_LE(line.size(), 50u) << line;
  }
  EXPECT_EQ(s.find("DOCUMENT ENCRYPTED"), std::string::npos) << s;

  // A screen that ended on an error says so in its status, and leaves the
  // error on the terminal.
  screen.Press("q");
  EXPECT_EQ(screen.WaitForExit(), 1);
  screen.ExpectTerminalRestored();
  const std::string after = screen.WaitFor({"after the screen"});
  EXPECT_NE(after.find("Error: failed to fetch DID document: "), std::string::npos) << after;
  EXPECT_EQ(encryptor::test::Names(screen.work()), std::set<std::string>{"report.txt"});
}

// Esc in the recipient field leaves at once, and the terminal is as it was.
TEST(EncryptScreenTerminalTest, EscAtTheFieldLeavesTheTerminalAsItWas) {
  TmuxScreen screen({"report.txt"}, 100, 30);
  WriteFile(screen.work() / "report.txt", kOriginal);
  START_SCREEN(screen);

  screen.WaitFor({"Enter to continue, Esc to cancel"});
  EXPECT_EQ(screen.Format("#{alternate_on} #{cursor_flag}"), "1 0");
  screen.Type("bob@acme.example");
  screen.Press("Escape");
  EXPECT_EQ(screen.WaitForExit(), 0);
  screen.ExpectTerminalRestored();
  EXPECT_EQ(encryptor::test::Names(screen.work()), std::set<std::string>{"report.txt"});
}

// NO_COLOR: the same screen without a colour sequence, where a terminal
// that shows colours otherwise gets them (24-bit or the nearest of 256).
TEST(EncryptScreenTerminalTest, NoColor) {
  auto colours = [](const std::string& styled) {
    return styled.find("[38;") != std::string::npos || styled.find("[48;") != std::string::npos ||
           styled.find(";38;") != std::string::npos || styled.find(";48;") != std::string::npos;
  };
  for (const auto& [env, wantColours] :
       {std::pair{std::map<std::string, std::string>{{"NO_COLOR", "1"}}, false},
        std::pair{std::map<std::string, std::string>{{"COLORTERM", "truecolor"}}, true},
        std::pair{std::map<std::string, std::string>{{"COLORTERM", ""}}, true}}) {
    SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
    TmuxScreen screen({"report.txt"}, 100, 30, env);
    WriteFile(screen.work() / "report.txt", kOriginal);
    START_SCREEN(screen);
    const std::string s = screen.WaitFor({"Enter to continue, Esc to cancel"});
    EXPECT_TRUE(hasLine(s, "   Sealwick Encrypt")) << s;
    const std::string styled = screen.CaptureStyled();
    EXPECT_EQ(colours(styled), wantColours) << styled;
    screen.Press("Escape");
    EXPECT_EQ(screen.WaitForExit(), 0);
  }
}

// A signal while the pipeline runs: the terminal is put back, the program
// dies of the signal, and no file of the run is left.
class EncryptScreenSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EncryptScreenSignalTest, SignalWhileEncrypting) {
  const int sig = GetParam();
  GatedRecipient recipient;
  TmuxScreen screen({"report.txt", recipient.Email(), "--key", "finance"}, 100, 30);
  WriteFile(screen.work() / "report.txt", kOriginal);
  START_SCREEN(screen);

  screen.WaitFor({"Encrypting...", "Press q to cancel"});
  const pid_t pid = screen.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, sig), 0);
  EXPECT_EQ(screen.WaitForExit(), 128 + sig);
  recipient.gate().OpenForGood();
  screen.ExpectTerminalRestored();
  EXPECT_EQ(encryptor::test::Names(screen.work()), std::set<std::string>{"report.txt"});
}

INSTANTIATE_TEST_SUITE_P(All, EncryptScreenSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The end of the terminal's input counts as leaving: no hang, no error, the
// terminal put back. The input is a pseudo-terminal that is not the
// program's controlling terminal, so closing it sends no hang-up signal and
// only the input ends.
TEST(EncryptScreenInputTest, EndOfInputLeavesQuietly) {
  TempDir dir;
  WriteFile(dir / "report.txt", kOriginal);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string exe = (testing::BinDir() / "sealwick-encrypt").string();
  std::vector<std::string> argStore = {exe, "report.txt", "--tui"};
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = testing::ProgramEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int in = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (in < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(master);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  std::string shown = ReadFor(out[0], kPatience, "Enter to continue");
  EXPECT_TRUE(WaitForRawMode(master, kPatience)) << shown;
  close(master);

  int status = WaitForChild(pid, kPatience);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "still running after its input ended";
  }
  // Both pipes are at their end once the program is gone.
  shown += ReadFor(out[0], kPatience);
  const std::string errors = ReadFor(err[0], kPatience);
  close(out[0]);
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(shown.ends_with("\x1b[?25h\x1b[?1049l")) << shown;
}

}  // namespace
}  // namespace sealwick::encryptcmd
