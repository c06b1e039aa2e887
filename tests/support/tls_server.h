// A real HTTPS server on 127.0.0.1 for network tests. Each process makes a
// throwaway certificate authority on first use; a server gets a fresh
// certificate for 127.0.0.1 and localhost signed by it, and while a server
// lives SSL_CERT_FILE points at that authority (SSL_CERT_DIR is cleared and
// proxies are bypassed for loopback), so the code under test trusts it
// through its normal certificate checks and nothing else.
//
// Handlers are registered by method and exact path and may be added while
// the server runs. Canned misbehaviours cover what a hostile or broken peer
// does: error statuses, oversized bodies, bodies or headers that drip past a
// time-out, redirects to plain HTTP, and (with Options::UntrustedCA) a
// certificate from an authority nobody trusts. The server counts the TLS
// connections it accepts, so tests can check connection reuse.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sealwick::testing {

class ScopedEnv;

struct RecordedRequest {
  std::string Method;
  std::string Path;
  httplib::Headers Headers;
  std::string Body;
};

class TLSServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Options {
    // Sign the certificate with a second authority that clients do not trust;
    // such a server leaves SSL_CERT_FILE alone.
    bool UntrustedCA = false;
    // The certificate's subject alternative names, in OpenSSL's notation.
    std::vector<std::string> SubjectAltNames = {"IP:127.0.0.1", "DNS:localhost"};
  };

  TLSServer();
  explicit TLSServer(Options options);
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string BaseURL() const;
  std::string URL(std::string_view path) const { return BaseURL() + std::string(path); }
  // "did:web:127.0.0.1%3A<port>" followed by suffix (e.g. ":users:alice").
  std::string DID(std::string_view suffix = "") const;
  // The path at which DID(suffix)'s document is published.
  static std::string DIDPath(std::string_view suffix);

  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);

  // Answers GET path with status and body.
  void Serve(const std::string& path, std::string body, int status = 200,
             std::string contentType = "application/json");
  // Publishes a DID document for DID(suffix); returns that DID.
  std::string ServeDID(std::string_view suffix, std::string document);

  // Misbehaviours.
  void ServeLarge(const std::string& path, size_t size);
  // Headers at once, then one byte every `every` for `total` (or until the client leaves).
  void ServeDrip(const std::string& path, std::chrono::milliseconds every,
                 std::chrono::milliseconds total);
  // No headers until `delay` has passed.
  void ServeSlowHeaders(const std::string& path, std::chrono::milliseconds delay);
  void ServeRedirect(const std::string& path, std::string location, int status = 302);

  // TLS connections accepted so far, and handshakes completed on them.
  size_t Connections() const;
  size_t Handshakes() const;
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount(std::string_view path) const;

  // The PEM file of the trusted authority.
  static std::string CAFile();

  struct Impl;

 private:
  void handle(const std::string& method, const std::string& path, Handler handler);
  // Sleeps in short steps; false once the server is stopping.
  bool pause(std::chrono::milliseconds d) const;

  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  int port_ = 0;
};

}  // namespace sealwick::testing
