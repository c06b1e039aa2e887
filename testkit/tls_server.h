// SPDX-License-Identifier: Apache-2.0
// A real HTTPS server on 127.0.0.1, for network tests and the local test
// network. By default each process makes a throwaway certificate authority
// on first use; a server gets a fresh certificate for 127.0.0.1 and
// localhost signed by it; the code under test is given Roots() (and a
// program run by a test, CAFile() as SSL_CERT_FILE), so it trusts the server
// through its normal certificate checks and nothing else. A server can
// instead present a certificate it is given (a test network keeps its
// authority on disk). No server changes the process's environment.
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

#include "errors/errors.h"
#include "http/client.h"

namespace sealwick::testkit {

struct RecordedRequest {
  std::string Method;
  std::string Path;
  httplib::Headers Headers;
  std::string Body;
};

// A certificate and its private key, both as PEM text.
struct CertifiedKey {
  std::string CertPEM;
  std::string KeyPEM;
};

// A self-signed certificate authority named `name` (EC P-256), valid from an
// hour ago for `validity`.
errors::Result<CertifiedKey> NewCertificateAuthority(std::string_view name,
                                                     std::chrono::hours validity);
// A server certificate for `names` (OpenSSL's notation: "IP:127.0.0.1",
// "DNS:localhost"), issued by ca, valid from an hour ago for `validity`.
errors::Result<CertifiedKey> IssueServerCertificate(const CertifiedKey& ca,
                                                    const std::vector<std::string>& names,
                                                    std::chrono::hours validity);

// A loopback port that was free a moment ago (the system picks it).
errors::Result<int> FreeLoopbackPort();

class TLSServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;

  struct Options {
    // Sign the certificate with a second authority that Roots() does not
    // hold.
    bool UntrustedCA = false;
    // The certificate's subject alternative names, in OpenSSL's notation.
    std::vector<std::string> SubjectAltNames = {"IP:127.0.0.1", "DNS:localhost"};
    // Present this certificate instead of making one (the two options above
    // then do not apply).
    CertifiedKey Certificate{};
    // 0: any free port.
    int Port = 0;
    // Called once for every answered request.
    Logger Log{};
    // Keep every request for Requests(); a long-running server does not.
    bool Record = true;
  };

  // For tests: throw std::runtime_error when the server cannot start.
  TLSServer();
  explicit TLSServer(Options options);
  // The same without exceptions: a certificate that does not load or a port
  // that cannot be bound come back as errors (a port in use wraps the
  // system error EADDRINUSE).
  static errors::Result<std::unique_ptr<TLSServer>> Start(Options options);

  // Stops listening, ends open connections and waits for every handler.
  // The destructor does it too; stopping twice is harmless.
  void Stop();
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

  // The PEM file of the process's trusted authority.
  static std::string CAFile();
  // That file as the roots a client checks these servers against.
  static http::TLSRoots Roots() { return http::TLSRoots{CAFile(), ""}; }

  struct Impl;

 private:
  struct Unstarted {};
  explicit TLSServer(Unstarted);
  errors::Status start(Options options);
  void handle(const std::string& method, const std::string& path, Handler handler);
  // Sleeps in short steps; false once the server is stopping.
  bool pause(std::chrono::milliseconds d) const;

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace sealwick::testkit
