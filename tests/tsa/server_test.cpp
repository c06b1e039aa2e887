// SPDX-License-Identifier: Apache-2.0
// The built sealwick-tsa over loopback sockets: hostile requests each get
// their status and the protocol's error body, stalled clients are cut off,
// and after a kill -9 under load the audit log reads cleanly and holds every
// token that was answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/process.h"
#include "testkit/files.h"
#include "timestamp/timestamp.h"

namespace sealwick::tsa {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProgram;
using testing::RunProgram;

// Runs the built program as a child process and writes raw bytes to it, so that broken requests
// arrive just as they are spelled here. Served creates an authority in a temporary directory and
// starts it on a free port; Client sends bytes and cuts the replies apart; post and body make the
// valid request that many cases then alter. The hostile-request tests share a running server
// within their suite, while the kill and SIGTERM tests each start their own because they end it.
const std::string kImprint(64, 'b');

std::string body(const std::string& nonce = "bm9uY2Utbm9uY2Utbm9uYw==",
                 const std::string& alg = "SHA-256") {
  return nlohmann::json{{"messageImprint", kImprint}, {"hashAlgorithm", alg}, {"nonce", nonce}}
      .dump();
}

// Content-Length is counted from the content, so it is right even for spoiled bodies. No
// Connection header is sent, so HTTP/1.1 keeps the connection open for further requests, which the
// load test relies on.
std::string post(const std::string& content, const std::string& path = "/timestamp") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
}

// A plain socket to the server, reading answers by their Content-Length.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only remembered here; the test finds out through Connected() or a Send
    // that fails.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(std::string_view data) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE could
    // end the whole test program. A partial write counts as failure too.
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Status and body of the next answer; status 0 when the connection ends
  // (or nothing comes within wait) first.
  std::pair<int, std::string> Read(std::chrono::milliseconds wait = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // buf_ outlives the call, so bytes of a following answer that came in the same read are
      // found here first, before the socket is waited on.
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::smatch m;
        const std::string head = buf_.substr(0, end);
        size_t length = 0;
        if (std::regex_search(head, m, std::regex("Content-Length: *(\\d+)", std::regex::icase)))
          length = std::stoul(m[1]);
        // The answer is complete once head, blank line and body are in: a head of 100 bytes with
        // Content-Length 20 needs 124. Without that header the body counts as empty.
        if (buf_.size() >= end + 4 + length) {
          // "HTTP/1.1 " takes nine characters, so the status code starts at offset 9.
          const int status = std::stoi(head.substr(9, 3));
          std::string b = buf_.substr(end + 4, length);
          buf_.erase(0, end + 4 + length);
          return {status, b};
        }
      }
      if (!fill(until)) return {0, ""};
    }
  }
  // Whether the server closes the connection within wait.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    // Bytes that arrive while waiting are thrown away, so answers that matter must be read before
    // this is called.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (fill(until)) buf_.clear();
    return closed_;
  }

 private:
  // Takes a fixed point in time, not a duration, so that many small reads cannot stretch the
  // caller's wait. False means timeout, error or end of stream; closed_ is set only for the last
  // two as recv reports them.
  bool fill(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buf_;
};

// An authority made by the built program, served with a one-second
// deadline per request.
struct Served {
  // Declared before server and so destroyed after it: the directory outlasts the object that runs
  // the program in it.
  testkit::TempDir dir;
  std::unique_ptr<BackgroundProgram> server;
  int port = 0;

  Served() {
    auto init = RunProgram("sealwick-tsa", {"init", "--did", "did:web:tsa.sealwick.example",
                                            "--dir", dir.path().string(), "--no-passphrase"});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    auto settings = nlohmann::ordered_json::parse(testkit::ReadFile(dir / "tsa.json"));
    settings["timeoutSeconds"] = 1;
    settings["maxConnections"] = 64;
    testkit::WriteFile(dir / "tsa.json", settings.dump(2));
    // Port 0 lets the system pick a free port, which is then read from the program's output. If
    // the line is not found, port stays 0.
    server = std::make_unique<BackgroundProgram>(
        "sealwick-tsa", std::vector<std::string>{"serve", "--dir", dir.path().string(), "--listen",
                                                 "127.0.0.1:0", "--allow-unsynced-clock"});
    EXPECT_TRUE(server->WaitFor("Listening on ")) << server->Output();
    std::smatch m;
    const std::string out = server->Output();
    if (std::regex_search(out, m, std::regex("Listening on http://127.0.0.1:(\\d+)")))
      port = std::stoi(m[1]);
  }
};

// An empty error marks the cases that should succeed; only their status is checked.
struct Hostile {
  const char* name;
  std::string request;
  int status;
  std::string error;  // what our client prints of the error body
};

class HostileRequestTest : public ::testing::TestWithParam<Hostile> {
 protected:
  // GoogleTest treats the instantiated cases and the TEST_F tests as two suites, so this runs once
  // for each, and the first server is deleted before the second is made.
  static void SetUpTestSuite() { served_ = new Served(); }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  static Served* served_;
};
Served* HostileRequestTest::served_ = nullptr;

TEST_P(HostileRequestTest, IsRefusedInTheProtocolsErrorBody) {
  const Hostile& h = GetParam();
  Client c(served_->port);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(h.request));
  auto [status, answer] = c.Read();
  EXPECT_EQ(status, h.status) << answer;
  if (!h.error.empty()) {
    EXPECT_EQ(timestamp::errorText(answer), h.error) << answer;
  }
}

const std::string kChunked5000 = [] {
  std::string r =
      "POST /timestamp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 3e8 is 1000 in hex. Four chunks stay under 4096 and the fifth passes it, and with no length
  // declared the server has to count as it reads.
  for (int i = 0; i < 5; ++i) r += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
  return r + "0\r\n\r\n";
}();

INSTANTIATE_TEST_SUITE_P(
    All, HostileRequestTest,
    ::testing::Values(
        Hostile{"Valid", post(body()), 200, ""},
        Hostile{"Oversized", post(std::string(5000, ' ')), 413, "request body over 4096 bytes"},
        Hostile{"OversizedChunked", kChunked5000, 413, "request body over 4096 bytes"},
        Hostile{"HugeLength",
                "POST /timestamp HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413,
                "request body over 4096 bytes"},
        Hostile{"WrongMembers", post(R"({"imprint":"x"})"), 400,
                "unknown request member \"imprint\""},
        Hostile{"WrongAlgorithm", post(body("bm9uY2Utbm9uY2Utbm9uYw==", "SHA-1")), 400,
                "unsupported hashAlgorithm: only \"SHA-256\""},
        Hostile{"BadNonce", post(body("short")), 400, "nonce must be 24 characters of base64"},
        Hostile{"EmptyBody", post(""), 400, "request is not a JSON object"},
        Hostile{"WrongMethod", "GET /timestamp HTTP/1.1\r\nHost: x\r\n\r\n", 405,
                "method not allowed"},
        Hostile{"UnknownPath", post(body(), "/admin"), 404, "not found"},
        Hostile{"Document", "GET /.well-known/did.json HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileRequestTest, PipelinedGarbageEndsTheConnectionAfterTheValidRequest) {
  Client c(served_->port);
  ASSERT_TRUE(c.Send(post(body()) + "\x16\x03\x01 garbage \r\n\r\n" + post(body())));
  EXPECT_EQ(c.Read().first, 200);
  // The garbage is refused and nothing after it is answered.
  auto [status, answer] = c.Read(3000ms);
  // Read gives 0 for a closed connection but also for a timeout, so the next check asks for the
  // close itself.
  EXPECT_TRUE(status == 0 || status == 400) << status << answer;
  EXPECT_TRUE(c.ClosedWithin(3000ms));
}

TEST_F(HostileRequestTest, SlowClientsAreCutOff) {
  // Headers dripped a byte at a time, and a body that never comes.
  Client headers(served_->port), payload(served_->port);
  ASSERT_TRUE(headers.Send("POST /timestamp HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(payload.Send("POST /timestamp HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n{"));
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  // A byte goes out about every 200 ms, since ClosedWithin doubles as the pause. The gaps stay
  // well under the one-second deadline, so a timer restarted by each byte would never fire.
  while (std::chrono::steady_clock::now() - start < 6s) {
    if (!headers.Send("X")) {
      cut = true;
      break;
    }
    if (headers.ClosedWithin(200ms)) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut) << "a client dripping its headers was never cut off";
  EXPECT_TRUE(payload.ClosedWithin(3000ms));
  // The server still answers.
  Client after(served_->port);
  ASSERT_TRUE(after.Send(post(body())));
  EXPECT_EQ(after.Read().first, 200);
}

TEST(ServerTest, AfterKillUnderLoadTheLogHoldsEveryAnsweredToken) {
  Served s;
  std::mutex mu;
  std::set<std::string> answered;
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 4; ++t)
    loaders.emplace_back([&, t] {
      Client c(s.port);
      for (int i = 0; !stop; ++i) {
        // 24 characters of base64 unique to this request.
        char nonce[25];
        // Two digits of thread, twenty of counter and "==" make 24 characters, and the 25th holds
        // the terminator. Thread 3, request 7 gives 03, nineteen zeros, 7 and ==.
        std::snprintf(nonce, sizeof nonce, "%02d%020d==", t, i);
        if (!c.Send(post(body(nonce)))) return;
        auto [status, answer] = c.Read(2000ms);
        // The kill shows up here or in Send and ends the thread, so only nonces from answers read
        // in full are recorded.
        if (status != 200) return;
        std::lock_guard lock(mu);
        answered.insert(nlohmann::json::parse(answer)["nonce"]);
      }
    });
  std::this_thread::sleep_for(700ms);
  // The loaders are still sending when the signal lands, as stop is set only afterwards. Death by
  // SIGKILL is reported as 128 + 9 = 137.
  EXPECT_EQ(s.server->Stop(SIGKILL), 128 + SIGKILL);
  stop = true;
  for (auto& l : loaders) l.join();
  // With few answers the comparison with the log would prove little.
  ASSERT_GT(answered.size(), 10u);

  auto audit = RunProgram(
      "sealwick-tsa", {"audit", (s.dir / "audit.log").string(), "--dir", s.dir.path().string()});
  EXPECT_EQ(audit.exitCode, 0) << audit.out << audit.err;
  const std::string log = testkit::ReadFile(s.dir / "audit.log");
  size_t missing = 0;
  // Checked one way only: the log may also hold tokens whose answers never reached a client.
  for (const std::string& n : answered)
    if (log.find("\"nonce\":\"" + n + "\"") == std::string::npos) ++missing;
  EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered tokens";
}

TEST(ServerTest, SigtermDrainsAndStops) {
  Served s;
  Client c(s.port);
  ASSERT_TRUE(c.Send(post(body())));
  EXPECT_EQ(c.Read().first, 200);
  // Exit code 0 shows that the program handled the signal itself; dying of it would give 128 + 15
  // = 143.
  EXPECT_EQ(s.server->Stop(SIGTERM), 0) << s.server->Output();
  EXPECT_NE(s.server->Output().find("Stopped after 1 tokens"), std::string::npos)
      << s.server->Output();
}

}  // namespace
}  // namespace sealwick::tsa
