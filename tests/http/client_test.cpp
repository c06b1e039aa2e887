// SPDX-License-Identifier: Apache-2.0
// The HTTPS client against real TLS servers on loopback: what is sent, what
// comes back, where each kind of failure is reported, the body cap,
// cancellation, redirects and connection reuse.
#include "http/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/url.h"
#include "support/ports.h"
#include "testkit/tls_server.h"

namespace sealwick::http {
namespace {

using namespace std::chrono_literals;
using testkit::TLSServer;

// The roots that trust the loopback servers; no client here uses the system's.
TLSRoots roots() {
  return TLSServer::Roots();
}

std::string headerOf(const testkit::RecordedRequest& r, const std::string& name) {
  auto it = r.Headers.find(name);
  return it == r.Headers.end() ? "" : it->second;
}

// The roots are the client's own: without them the system's roots are used,
// which do not know the test authority, and nothing in the process's
// environment changes that.
TEST(ClientTest, ServersAreCheckedAgainstTheClientsRoots) {
  TLSServer srv;
  srv.Serve("/doc", "{}");
  auto trusted = Client(5s, roots()).Get(Context(), srv.URL("/doc"), {});
  ASSERT_TRUE(trusted) << errors::Text(trusted.error());
  EXPECT_EQ(trusted->Status, 200);

  auto system = Client(5s).Get(Context(), srv.URL("/doc"), {});
  ASSERT_FALSE(system);
  EXPECT_EQ(FailureOf(system.error()), Failure::NoResponse);

  // A directory of roots without the authority is no better.
  auto emptyDir = Client(5s, TLSRoots{"", "/nonexistent"}).Get(Context(), srv.URL("/doc"), {});
  EXPECT_FALSE(emptyDir);
}

TEST(ClientTest, GetSendsOwnHeadersAndReturnsAnswer) {
  TLSServer srv;
  srv.Serve("/doc", "{\"a\":1}");
  Client client(5s, roots());
  auto resp = client.Get(Context(), srv.URL("/doc"),
                         {{"User-Agent", "Sealwick-Test/1"}, {"Accept", "application/json"}});
  ASSERT_TRUE(resp) << resp.error()->Error();
  EXPECT_EQ(resp->Status, 200);
  EXPECT_EQ(resp->Body, "{\"a\":1}");
  EXPECT_FALSE(resp->Cut);
  EXPECT_EQ(resp->EffectiveURL, srv.URL("/doc"));
  EXPECT_EQ(resp->Get("content-type"), "application/json");

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(headerOf(reqs[0], "User-Agent"), "Sealwick-Test/1");
  EXPECT_EQ(headerOf(reqs[0], "Accept"), "application/json");
}

// Header names are protocol tokens: letter case is ignored for A-Z only. A
// Unicode fold would take the Kelvin sign (U+212A) for "k" and the long s
// (U+017F) for "s", so a field a server never sent would answer.
struct HeaderNameCase {
  std::string sent;
  std::string asked;
  bool found;
};

class HeaderNameTest : public ::testing::TestWithParam<HeaderNameCase> {};

TEST_P(HeaderNameTest, ComparesNamesByASCIICaseOnly) {
  const HeaderNameCase& c = GetParam();
  Response r;
  r.Header = {{c.sent, "value"}};
  EXPECT_EQ(r.Get(c.asked), c.found ? "value" : "") << c.sent << " / " << c.asked;
}

INSTANTIATE_TEST_SUITE_P(All, HeaderNameTest,
                         ::testing::Values(HeaderNameCase{"Content-Type", "content-type", true},
                                           HeaderNameCase{"X-KEY-ID", "x-key-id", true},
                                           HeaderNameCase{"x-key", "X-Key", true},
                                           HeaderNameCase{"X-\xe2\x84\xaa"
                                                          "ey",
                                                          "x-key", false},
                                           HeaderNameCase{"x-key",
                                                          "X-\xe2\x84\xaa"
                                                          "ey",
                                                          false},
                                           HeaderNameCase{"Ho\xc5\xbft", "host", false},
                                           HeaderNameCase{"Content-Type", "Content-Typ", false}));

TEST(ClientTest, PostCarriesBodyAndHeadersOnly) {
  TLSServer srv;
  srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content("got:" + req.body, "text/plain");
  });
  // Large enough that a client asking for 100-continue would wait for it.
  const std::string body(2 << 20, 'x');
  Client client(5s, roots());
  auto resp = client.Post(Context(), srv.URL("/echo"), {{"Content-Type", "application/json"}}, body,
                          4 << 20);
  ASSERT_TRUE(resp) << resp.error()->Error();
  EXPECT_EQ(resp->Status, 201);
  EXPECT_EQ(resp->Body, "got:" + body);

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(headerOf(reqs[0], "Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].Headers.count("Expect"));

  // Without a Content-Type of the caller's, none is invented.
  auto plain = client.Post(Context(), srv.URL("/echo"), {}, "abc");
  ASSERT_TRUE(plain) << plain.error()->Error();
  EXPECT_FALSE(srv.Requests().back().Headers.count("Content-Type"));
}

TEST(ClientTest, BodyCapKeepsFirstBytesAndSaysSo) {
  constexpr size_t kCap = 1000;
  TLSServer srv;
  for (size_t size : {kCap - 1, kCap, kCap + 1, size_t{2} << 20}) {
    const std::string path = "/body" + std::to_string(size);
    std::string body(size, 'b');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    srv.Serve(path, body, 200, "application/octet-stream");
    auto resp = Client(5s, roots()).Get(Context(), srv.URL(path), {}, kCap);
    ASSERT_TRUE(resp) << size << ": " << resp.error()->Error();
    EXPECT_EQ(resp->Body, body.substr(0, kCap)) << size;
    EXPECT_EQ(resp->Cut, size > kCap) << size;
  }
}

TEST(ClientTest, NonOKBodyIsReadUnlessSkipped) {
  TLSServer srv;
  srv.Serve("/err", "server broke", 500, "text/plain");
  // A 404 whose body never ends: only skipping it avoids the time-out.
  srv.Get("/gone", [&srv](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       sink.write("x", 1);
                                       std::this_thread::sleep_for(20ms);
                                       return true;
                                     });
    (void)srv;
  });
  Client client(2s, roots());
  auto err = client.Get(Context(), srv.URL("/err"), {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Status, 500);
  EXPECT_EQ(err->Body, "server broke");

  Request req;
  req.URL = srv.URL("/gone");
  req.SkipBodyUnlessOK = true;
  auto gone = client.Do(Context(), req);
  ASSERT_TRUE(gone) << gone.error()->Error();
  EXPECT_EQ(gone->Status, 404);
  EXPECT_EQ(gone->Body, "");

  // A 200 is still read in full.
  srv.Serve("/ok", "fine");
  req.URL = srv.URL("/ok");
  auto ok = client.Do(Context(), req);
  ASSERT_TRUE(ok) << ok.error()->Error();
  EXPECT_EQ(ok->Body, "fine");
}

struct FailureCase {
  std::string name;
  Failure want;
  std::string textPart;  // a piece of the transport's wording
  bool slow = false;     // the server stalls: the case is about the time-out
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ClientFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Starts whatever the case needs and returns the URL to fetch.
  std::string setUp(const std::string& name) {
    srv_ = std::make_unique<TLSServer>();
    if (name == "refused") return "https://127.0.0.1:" + std::to_string(refusing_.Port()) + "/x";
    if (name == "unknown CA") {
      other_ = std::make_unique<TLSServer>(TLSServer::Options{.UntrustedCA = true});
      other_->Serve("/x", "{}");
      return other_->URL("/x");
    }
    if (name == "wrong host name") {
      other_ = std::make_unique<TLSServer>(
          TLSServer::Options{.SubjectAltNames = {"DNS:other.sealwick.example"}});
      other_->Serve("/x", "{}");
      return other_->URL("/x");
    }
    if (name == "slow headers") {
      srv_->ServeSlowHeaders("/x", 10s);
      return srv_->URL("/x");
    }
    if (name == "slow body") {
      srv_->ServeDrip("/x", 100ms, 10s);
      return srv_->URL("/x");
    }
    if (name == "redirect loop") {
      srv_->ServeRedirect("/x", "/x");
      return srv_->URL("/x");
    }
    if (name == "plain http") return "http://127.0.0.1:" + std::to_string(refusing_.Port()) + "/x";
    if (name == "bad url") return "https://exa mple.sealwick.example/x";
    if (name == "no scheme") return "did.sealwick.example/x";
    if (name == "other scheme") return "ftp://127.0.0.1/x";
    ADD_FAILURE() << "unknown case " << name;
    return {};
  }

  std::unique_ptr<TLSServer> srv_;
  std::unique_ptr<TLSServer> other_;
  testing::RefusingPort refusing_;
};

// The slow servers would answer after ten seconds: a failure here means the
// three-second time-out ended the exchange, and a time-out that never fires
// leaves the test to ctest's own limit. The time-out also covers the TLS
// handshake, which takes over a second under ThreadSanitizer on a loaded
// machine. The other cases get ten seconds, so that a loaded machine does
// not turn them into time-outs.
TEST_P(ClientFailureTest, ReportsWhereItFailed) {
  const FailureCase& c = GetParam();
  const std::string url = setUp(c.name);
  auto resp = Client(c.slow ? 3s : 10s, roots()).Get(Context(), url, {});
  ASSERT_FALSE(resp) << c.name << " gave status " << resp->Status;
  EXPECT_EQ(FailureOf(resp.error()), c.want) << c.name << ": " << resp.error()->Error();
  EXPECT_NE(resp.error()->Error().find(c.textPart), std::string::npos)
      << c.name << ": " << resp.error()->Error();
}

INSTANTIATE_TEST_SUITE_P(
    All, ClientFailureTest,
    ::testing::Values(FailureCase{"refused", Failure::NoResponse, "onnect"},
                      FailureCase{"unknown CA", Failure::NoResponse, "certificate"},
                      FailureCase{"wrong host name", Failure::NoResponse, "127.0.0.1"},
                      FailureCase{"slow headers", Failure::NoResponse, "timed out", true},
                      FailureCase{"slow body", Failure::Body, "timed out", true},
                      FailureCase{"redirect loop", Failure::NoResponse, "redirects"},
                      FailureCase{"plain http", Failure::NoResponse, "onnect"},
                      FailureCase{"bad url", Failure::BadRequest, "parse"},
                      FailureCase{"no scheme", Failure::BadRequest, ""},
                      FailureCase{"other scheme", Failure::BadRequest, "ftp"}),
    [](const auto& info) {
      std::string n;
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(ClientTest, HTTPSIsNeverRedirectedToPlainHTTP) {
  // A plain server that would happily answer, to see whether it is asked.
  httplib::Server plain;
  std::atomic<int> asked{0};
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content("{}", "application/json");
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(1ms);

  TLSServer srv;
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/did.json";
  for (int status : {301, 302, 307, 308}) {
    srv.ServeRedirect("/r" + std::to_string(status), target, status);
    auto resp = Client(2s, roots()).Get(Context(), srv.URL("/r" + std::to_string(status)), {});
    ASSERT_FALSE(resp) << status;
    EXPECT_EQ(FailureOf(resp.error()), Failure::NoResponse) << status;
  }
  // The plain server itself works; it was just never asked.
  auto direct = Client(2s, roots()).Get(Context(), target, {});
  ASSERT_TRUE(direct) << direct.error()->Error();
  EXPECT_EQ(asked.load(), 1);

  plain.stop();
  loop.join();
}

TEST(ClientTest, FollowsAtMostTenRedirects) {
  TLSServer srv;
  srv.Serve("/end", "arrived");
  for (int i = 0; i < 11; ++i)
    srv.ServeRedirect("/hop" + std::to_string(i),
                      i == 10 ? "/end" : srv.URL("/hop" + std::to_string(i + 1)));
  auto ten = Client(5s, roots()).Get(Context(), srv.URL("/hop1"), {});
  ASSERT_TRUE(ten) << ten.error()->Error();
  EXPECT_EQ(ten->Body, "arrived");
  EXPECT_EQ(ten->EffectiveURL, srv.URL("/end"));

  auto eleven = Client(5s, roots()).Get(Context(), srv.URL("/hop0"), {});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(FailureOf(eleven.error()), Failure::NoResponse);
}

TEST(ClientTest, CancellingAbortsBeforeAndDuringTheBody) {
  TLSServer srv;
  srv.ServeSlowHeaders("/headers", 20s);
  srv.ServeDrip("/body", 50ms, 20s);
  for (auto [path, want] : {std::pair{"/headers", Failure::NoResponse}, {"/body", Failure::Body}}) {
    Context ctx = Context().WithCancel();
    // Counted from the request's arrival, not from the start: a handshake on
    // a loaded machine (or under a sanitizer) may take longer than the wait.
    std::thread canceller([ctx, &srv, path] {
      for (int i = 0; i < 3000 && srv.RequestCount(path) == 0; ++i)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(1s);
      ctx.Cancel();
    });
    auto resp = Client(0ns, roots()).Get(ctx, srv.URL(path), {});
    canceller.join();
    ASSERT_FALSE(resp) << path;
    EXPECT_TRUE(errors::Is(resp.error(), ErrCanceled())) << path << ": " << resp.error()->Error();
    EXPECT_EQ(FailureOf(resp.error()), want) << path;
  }
}

TEST(ClientTest, ContextDeadlineBoundsTheExchange) {
  TLSServer srv;
  srv.ServeSlowHeaders("/slow", 20s);
  // The client allows a minute; the caller's context allows half a second.
  auto resp = Client(60s, roots()).Get(Context().WithTimeout(500ms), srv.URL("/slow"), {});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errors::Is(resp.error(), ErrDeadlineExceeded())) << resp.error()->Error();

  // An already cancelled context never starts a transfer.
  Context done = Context().WithCancel();
  done.Cancel();
  srv.Serve("/fast", "{}");
  auto none = Client(5s, roots()).Get(done, srv.URL("/fast"), {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), ErrCanceled()));
  EXPECT_EQ(srv.RequestCount("/fast"), 0u);
}

TEST(ClientTest, SequentialRequestsReuseOneConnection) {
  TLSServer srv;
  srv.Serve("/doc", "{}");
  srv.Post("/tsa", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json");
  });
  for (int i = 0; i < 20; ++i) {
    // A fresh client each time, as the callers make them.
    auto resp = i % 2 == 0 ? Client(5s, roots()).Get(Context(), srv.URL("/doc"), {})
                           : Client(5s, roots()).Post(Context(), srv.URL("/tsa"), {}, "{}");
    ASSERT_TRUE(resp) << i << ": " << resp.error()->Error();
  }
  EXPECT_EQ(srv.Connections(), 1u);
  EXPECT_EQ(srv.Handshakes(), 1u);
}

TEST(ClientTest, ConcurrentRequestsAllSucceed) {
  TLSServer srv;
  srv.Serve("/doc", "{\"ok\":true}");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto resp = Client(5s, roots()).Get(Context(), srv.URL("/doc"), {});
        if (resp && resp->Body == "{\"ok\":true}") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
  EXPECT_LE(srv.Connections(), 8u);
}

TEST(ContextTest, DerivedDeadlinesOnlyShrinkAndCancelFlowsDown) {
  Context root;
  EXPECT_FALSE(root.Deadline());
  EXPECT_EQ(root.Err(), nullptr);

  Context outer = root.WithTimeout(1h);
  Context inner = outer.WithTimeout(2h);
  EXPECT_EQ(inner.Deadline(), outer.Deadline());
  Context tight = outer.WithTimeout(1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tight.Err(), ErrDeadlineExceeded());
  EXPECT_EQ(outer.Err(), nullptr);

  Context child = outer.WithCancel();
  child.Cancel();
  EXPECT_EQ(child.Err(), ErrCanceled());
  EXPECT_EQ(outer.Err(), nullptr);

  Context grandchild = outer.WithCancel().WithTimeout(1h);
  outer.Cancel();
  EXPECT_EQ(grandchild.Err(), ErrCanceled());
  EXPECT_TRUE(inner.Done());
  EXPECT_EQ(ErrCanceled()->Error(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded()->Error(), "context deadline exceeded");
}

// A time-out too long to add to the clock is no deadline at all, not one
// that has already passed: the client of a "99999999999999 ms" time-out
// must still get its answer.
TEST(ContextTest, TimeOutsBeyondTheClockMeanNoDeadline) {
  for (std::chrono::nanoseconds huge :
       {std::chrono::nanoseconds::max(),
        std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 200))}) {
    Context ctx = Context().WithTimeout(huge);
    EXPECT_EQ(ctx.Err(), nullptr);
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_GT(*ctx.Deadline(), Clock::now() + std::chrono::hours(24 * 365));
  }
  TLSServer srv;
  srv.Serve("/doc", "ok");
  auto resp = Client(std::chrono::nanoseconds::max(), roots()).Get(Context(), srv.URL("/doc"), {});
  ASSERT_TRUE(resp) << resp.error()->Error();
  EXPECT_EQ(resp->Body, "ok");
}

// Requests go where http::URL says the URL points, however it is spelt.
TEST(URLTest, TheClientConnectsToTheHostTheParseNames) {
  TLSServer srv;
  srv.Serve("/doc", "ok");
  const std::string port = std::to_string(srv.Port());
  const std::string spellings[] = {
      "https:/127.0.0.1:" + port + "/doc", "https:///127.0.0.1:" + port + "/doc",
      "HTTPS://127.1:" + port + "/doc", "https://u:1\\@127.0.0.1:" + port + "/doc"};
  for (const std::string& url : spellings) {
    SCOPED_TRACE(url);
    auto parsed = URL::Parse(url);
    ASSERT_TRUE(parsed) << parsed.error()->Error();
    EXPECT_EQ(parsed->Scheme(), "https");
    EXPECT_EQ(parsed->Host(), "127.0.0.1");
    EXPECT_EQ(parsed->Port(), port);
    auto resp = Client(5s, roots()).Get(Context(), url, {});
    ASSERT_TRUE(resp) << resp.error()->Error();
    EXPECT_EQ(resp->Body, "ok");
  }
  EXPECT_EQ(URL::Parse("https://[::1]/x")->Host(), "[::1]");
  EXPECT_EQ(URL::Parse("https://h.example/x")->Port(), "");
  EXPECT_EQ(URL::Parse("file:///etc/hosts")->Host(), "");
  for (const std::string& bad : std::vector<std::string>{"", "h.example/x", "https://h example/",
                                                         std::string("https://h\0x/", 12)}) {
    EXPECT_FALSE(URL::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace sealwick::http
