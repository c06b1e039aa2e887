// SPDX-License-Identifier: Apache-2.0
// The loopback HTTPS fixture. Certificates are made with the OpenSSL API at
// run time (EC P-256, so it is quick), never read from checked-in files, so
// they cannot expire under the tests. httplib's SSLServer is given our own
// SSL_CTX; an info callback on it tracks every live TLS connection, which
// both counts handshakes and lets Stop shut idle keep-alive connections at
// once instead of waiting out the server's keep-alive time.
#include "testkit/tls_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "crypto/openssl.h"
#include "text/format.h"

namespace sealwick::testkit {
namespace {

using PKey = crypto::UniquePKey;
using Cert = crypto::Owned<X509, X509_free>;
using Bio = crypto::UniqueBIO;
using Ext = crypto::Owned<X509_EXTENSION, X509_EXTENSION_free>;
using BigNum = crypto::Owned<BIGNUM, BN_free>;

// Seven days, counted from the moment of signing. It covers the two process authorities and the
// certificates start() issues from them; callers of NewCertificateAuthority and
// IssueServerCertificate pass their own period.
constexpr std::chrono::hours kTestValidity{7 * 24};

// Empties the thread's OpenSSL error queue, so that a stale entry is not taken for the result of a
// later TLS call on this thread. OpenSSL's own detail is dropped; the error names only the step
// that failed.
errors::Error certError(const char* what) {
  ERR_clear_error();
  return errors::Newf("test certificate: %s failed", what);
}

errors::Result<PKey> newKey() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return errors::Fail(certError("key generation"));
  return key;
}

// Builds one extension from OpenSSL's configuration notation and appends it (position -1). The
// context supplies both certificates because some values are computed from them: "hash" reads the
// subject's public key and "keyid:always" the issuer's key identifier. X509_add_ext stores a copy,
// so ext still frees its own.
bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // ctx starts as uninitialised stack memory and X509V3_set_ctx does not set its database field,
  // so this call has to do it.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key` named `cn`; self-signed when issuer is null.
errors::Result<Cert> makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer,
                              EVP_PKEY* issuerKey, const std::vector<std::string>& sans,
                              std::chrono::hours validity) {
  Cert cert(X509_new());
  if (!cert) return errors::Fail(certError("allocation"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return errors::Fail(certError("serial number"));
  // Clearing the top bit keeps the DER integer within 16 bytes: a first byte of 0xff becomes 0x7f,
  // while a set top bit would need a leading zero byte to stay positive.
  serial[0] &= 0x7f;
  BigNum bn(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert.get());
  // A self-signed certificate is its own signer, so the issuer name and the extensions below are
  // read from the certificate still being built.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The order in this chain matters: the subject name must be filled in before it is copied as
  // issuer name, and the public key must be set before the key identifier is hashed from it.
  // Version is stored as 2 for X.509 v3, which extensions require. The first failure skips the
  // remaining steps.
  bool ok = bn && X509_set_version(cert.get(), 2) == 1 &&
            BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                            static_cast<long>(std::chrono::seconds(validity).count())) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1 &&
            addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The absence of an issuer is what makes a certificate an authority: it may sign certificates
  // and CRLs, and sans is ignored. With an issuer the result is a server certificate that cannot
  // sign others.
  if (ok && issuer == nullptr) {
    ok = addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else if (ok) {
    std::string list;
    for (const auto& san : sans) list += (list.empty() ? "" : ",") + san;
    // "keyid:always" fails when the issuer has no subject key identifier. Authorities from this
    // function carry one; an authority supplied by a caller needs one too.
    ok = addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         (list.empty() || addExt(cert.get(), signer, NID_subject_alt_name, list));
  }
  if (!ok) return errors::Fail(certError("building the certificate"));
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's length, so success is any positive value, not just 1.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0)
    return errors::Fail(certError("signing"));
  return cert;
}

// The data pointer belongs to the BIO and is not a terminated string, hence the copy by explicit
// length.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The null cipher and passphrase arguments mean the private key is written as unencrypted PEM,
// which lets fromPEM read it back without a password.
errors::Result<CertifiedKey> toPEM(X509* cert, EVP_PKEY* key) {
  Bio c(BIO_new(BIO_s_mem())), k(BIO_new(BIO_s_mem()));
  if (!c || !k || PEM_write_bio_X509(c.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return errors::Fail(certError("writing PEM"));
  }
  return CertifiedKey{bioText(c.get()), bioText(k.get())};
}

struct Loaded {
  Cert cert;
  PKey key;
};

// The memory BIOs point into pem without copying, so pem must stay alive during the call. Only the
// first certificate in CertPEM is read; anything after it is ignored. Besides parsing, this makes
// sure that the key matches the certificate, so a mixed-up pair is reported here and not at the
// first handshake.
errors::Result<Loaded> fromPEM(const CertifiedKey& pem) {
  Bio c(BIO_new_mem_buf(pem.CertPEM.data(), static_cast<int>(pem.CertPEM.size())));
  Bio k(BIO_new_mem_buf(pem.KeyPEM.data(), static_cast<int>(pem.KeyPEM.size())));
  Loaded out;
  if (c) out.cert.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
  if (k) out.key.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!out.cert) return errors::Fail(errors::New("certificate does not parse"));
  if (!out.key) return errors::Fail(errors::New("certificate key does not parse"));
  if (X509_check_private_key(out.cert.get(), out.key.get()) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("certificate and key do not belong together"));
  }
  return out;
}

// The process's authorities for tests: a trusted one, whose certificate is
// written to a file for SSL_CERT_FILE, and a stranger.
struct ProcessCA {
  CertifiedKey ca;
  // Path of the certificate's PEM file; stays empty for the stranger.
  std::string file;
};

// Slot 1 holds the trusted authority and slot 0 the stranger; the first call makes both, whichever
// is asked for. A failure is stored and returned to every later caller, because call_once does not
// run again after a normal return. The results are deliberately heap objects that are not freed,
// so the returned reference stays valid until the process ends.
const errors::Result<ProcessCA>& processAuthority(bool trusted) {
  static std::once_flag once;
  static errors::Result<ProcessCA>* auths[2];
  static std::filesystem::path dir;
  std::call_once(once, [] {
    const char* names[2] = {"Sealwick Test Stranger CA", "Sealwick Test Root CA"};
    for (int i = 0; i < 2; ++i) {
      auto ca = NewCertificateAuthority(names[i], kTestValidity);
      auths[i] = ca ? new errors::Result<ProcessCA>(ProcessCA{*ca, {}})
                    : new errors::Result<ProcessCA>(errors::Fail(ca.error()));
    }
    auto& trustedCA = *auths[1];
    if (!trustedCA) return;
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl then
    // holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sealwick-ca-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      trustedCA = errors::Fail(errors::Wrap(errors::FromErrno(errno), "temporary directory"));
      return;
    }
    // dir was constructed before the exit handler is registered, and exit work runs in reverse
    // order, so the handler still finds a live path.
    dir = tmpl;
    // Removed at exit; the certificates are only good for this process anyway.
    std::atexit([] {
      // The error_code overload keeps a failed removal from throwing inside an exit handler, which
      // would terminate the process.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // Only the certificate goes to disk; the authority's key stays in memory. The BIO is closed
    // when this lambda ends, before call_once lets any caller continue, so no caller sees a
    // half-written file.
    trustedCA->file = (dir / "trusted-ca.pem").string();
    Bio out(BIO_new_file(trustedCA->file.c_str(), "w"));
    if (!out || BIO_write(out.get(), trustedCA->ca.CertPEM.data(),
                          static_cast<int>(trustedCA->ca.CertPEM.size())) <= 0) {
      trustedCA = errors::Fail(certError("writing the authority's file"));
    }
  });
  return *auths[trusted ? 1 : 0];
}

// Sockets that may share a port with one in TIME_WAIT, never with a live one
// (httplib's default would also let a second server bind a port in use).
void reuseAddress(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Takes the port in host byte order; port 0 asks the system to choose one.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Why the port cannot be bound, found by binding it the same way; a port in
// use gives the system error EADDRINUSE as the cause.
errors::Error bindError(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::FromErrno(errno);
  reuseAddress(fd);
  sockaddr_in addr = loopback(port);
  // errno is saved at once because close() may overwrite it.
  int err = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  const std::string what = text::Format("cannot listen on 127.0.0.1:%d", port);
  // If the probe succeeds, for instance because the port has been released meanwhile, there is no
  // system error to wrap and the message stands alone.
  return err != 0 ? errors::Wrap(errors::FromErrno(err), what) : errors::New(what);
}

}  // namespace

// Passing no issuer selects the self-signed authority branch of makeCert.
errors::Result<CertifiedKey> NewCertificateAuthority(std::string_view name,
                                                     std::chrono::hours validity) {
  auto key = newKey();
  if (!key) return errors::Fail(key.error());
  auto cert = makeCert(key->get(), std::string(name), nullptr, nullptr, {}, validity);
  if (!cert) return errors::Fail(cert.error());
  return toPEM(cert->get(), key->get());
}

errors::Result<CertifiedKey> IssueServerCertificate(const CertifiedKey& ca,
                                                    const std::vector<std::string>& names,
                                                    std::chrono::hours validity) {
  auto issuer = fromPEM(ca);
  if (!issuer) return errors::Fail(errors::Wrap(issuer.error(), "certificate authority"));
  auto key = newKey();
  if (!key) return errors::Fail(key.error());
  auto cert =
      makeCert(key->get(), "127.0.0.1", issuer->cert.get(), issuer->key.get(), names, validity);
  if (!cert) return errors::Fail(cert.error());
  return toPEM(cert->get(), key->get());
}

// Binds to port 0 and asks getsockname which port was assigned. The socket is closed again before
// returning, so the port is not reserved and another process can take it before the caller binds
// it.
errors::Result<int> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  int err = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err != 0) return errors::Fail(errors::Wrap(errors::FromErrno(err), "no free loopback port"));
  return static_cast<int>(ntohs(addr.sin_port));
}

// The state shared between the test's threads, httplib's workers and the OpenSSL callbacks. mu
// guards the handlers, the requests, the live map and both counters; the two flags are atomic
// because they are polled without the lock. The loop thread uses this object, so it must be joined
// before the object is destroyed.
struct TLSServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread loop;
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};  // the listening loop has returned

  mutable std::mutex mu;
  // Keyed by method and exact path; no patterns or prefixes.
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<RecordedRequest> requests;
  std::map<const SSL*, bool> live;  // live TLS connections -> handshake completed
  size_t connections = 0;
  size_t handshakes = 0;

  void track(const SSL* ssl) {
    std::lock_guard lock(mu);
    live.emplace(ssl, false);
    ++connections;
  }
  // The flag in the map makes each connection count once, even if OpenSSL reports a finished
  // handshake on it again, as after a renegotiation.
  void handshakeDone(const SSL* ssl) {
    std::lock_guard lock(mu);
    auto it = live.find(ssl);
    if (it != live.end() && !it->second) {
      it->second = true;
      ++handshakes;
    }
  }
  // Runs while the SSL object is being freed. Since it waits for mu, an object that
  // shutConnections is visiting cannot disappear under it.
  void forget(const SSL* ssl) {
    std::lock_guard lock(mu);
    live.erase(ssl);
  }
  // Wakes every worker parked on an idle keep-alive connection.
  void shutConnections() {
    // shutdown() only ends the traffic, so a blocked read returns; the descriptor stays open and
    // remains the worker's to close.
    std::lock_guard lock(mu);
    for (const auto& [ssl, done] : live) shutdown(SSL_get_fd(ssl), SHUT_RDWR);
  }
};

namespace {

// OpenSSL calls this for each SSL object that is freed, as the index is process-wide. ptr is null
// for those that onInfo did not mark, such as a client's connections in the same process.
void onSSLFreeTracked(void* parent, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  if (ptr != nullptr) static_cast<TLSServer::Impl*>(ptr)->forget(static_cast<const SSL*>(parent));
}

// Registers the slot on first use; later calls return the same index. start() calls it before the
// server can accept anything.
int connectionIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, onSSLFreeTracked);
  return idx;
}

// Called by OpenSSL at many points of a connection; where is a set of bits, so it is tested with
// masks. The owning Impl comes from slot 0 of the context, where start() put it.
void onInfo(const SSL* ssl, int where, int) {
  auto* impl = static_cast<TLSServer::Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  if (impl == nullptr) return;
  // An empty slot means this connection is new, so a later handshake on it is not tracked again.
  // Filling the slot is also what makes onSSLFreeTracked remove the connection. The const_cast is
  // needed because the callback receives a const pointer.
  if ((where & SSL_CB_HANDSHAKE_START) && SSL_get_ex_data(ssl, connectionIndex()) == nullptr) {
    SSL_set_ex_data(const_cast<SSL*>(ssl), connectionIndex(), impl);
    impl->track(ssl);
  }
  if (where & SSL_CB_HANDSHAKE_DONE) impl->handshakeDone(ssl);
}

}  // namespace

TLSServer::TLSServer() : TLSServer(Options{}) {}

TLSServer::TLSServer(Options options) : impl_(std::make_unique<Impl>()) {
  if (auto st = start(std::move(options)); !st)
    throw std::runtime_error("TLS test server: " + errors::Text(st.error()));
}

// Creates the Impl and nothing else, so that Start can run start() itself and return its error
// where the public constructors throw.
TLSServer::TLSServer(Unstarted) : impl_(std::make_unique<Impl>()) {}

errors::Result<std::unique_ptr<TLSServer>> TLSServer::Start(Options options) {
  std::unique_ptr<TLSServer> server(new TLSServer(Unstarted{}));
  if (auto st = server->start(std::move(options)); !st) return errors::Fail(st.error());
  return server;
}

// The order is fixed: certificate, TLS context, routes and socket options, then bind, then the
// listening thread. Socket options take effect when the socket is created, so they must precede
// the bind, and the routes must be in place before the first request.
errors::Status TLSServer::start(Options options) {
  CertifiedKey pem = options.Certificate;
  // Only CertPEM decides whether a certificate was supplied; when it is empty, one is issued by
  // the process's trusted or stranger authority.
  if (pem.CertPEM.empty()) {
    const auto& ca = processAuthority(!options.UntrustedCA);
    if (!ca) return errors::Fail(ca.error());
    auto issued = IssueServerCertificate(ca->ca, options.SubjectAltNames, kTestValidity);
    if (!issued) return errors::Fail(issued.error());
    pem = std::move(*issued);
  }
  auto loaded = fromPEM(pem);
  if (!loaded) return errors::Fail(loaded.error());
  connectionIndex();

  Impl* impl = impl_.get();
  // httplib runs this callback inside the constructor, so capturing locals by reference is fine.
  // The context takes its own references to the certificate and key, so loaded may go away when
  // start() returns. Returning false makes is_valid() false.
  impl->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    if (SSL_CTX_use_certificate(&ctx, loaded->cert.get()) != 1) return false;
    if (SSL_CTX_use_PrivateKey(&ctx, loaded->key.get()) != 1) return false;
    SSL_CTX_set_ex_data(&ctx, 0, impl);
    SSL_CTX_set_info_callback(&ctx, onInfo);
    return true;
  });
  if (!impl->server->is_valid()) {
    ERR_clear_error();
    return errors::Fail(errors::New("the TLS context does not take the certificate"));
  }

  // Runs on httplib's worker threads. The handler is copied under the lock but called after it is
  // released: a slow handler does not hold up other requests, and a handler can itself register
  // paths or read the counters without deadlocking. Requests are recorded before the lookup, so
  // those answered with 404 are kept too.
  auto dispatch = [impl, record = options.Record](const httplib::Request& req,
                                                  httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(impl->mu);
      if (record) impl->requests.push_back({req.method, req.path, req.headers, req.body});
      auto it = impl->handlers.find({req.method, req.path});
      if (it != impl->handlers.end()) h = it->second;
    }
    if (!h) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    h(req, res);
  };
  // One catch-all route per method leaves the choice to the handlers map, which can change under
  // mu while the server runs; httplib's own route tables stay untouched after start.
  impl->server->Get(".*", dispatch);
  impl->server->Post(".*", dispatch);
  if (options.Log) impl->server->set_logger(options.Log);
  impl->server->set_socket_options(reuseAddress);
  // Enough to keep one connection for a whole test; idle ones are shut on stop.
  impl->server->set_keep_alive_max_count(100000);
  // Each open connection holds a server thread while it is kept alive; a
  // client with several connections in flight (and the test's own idle ones)
  // must never wait for another client's idle connection to time out.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Headers and body go out in separate writes; without this each answer
  // waits for the client's delayed acknowledgement.
  impl->server->set_tcp_nodelay(true);
  // Seconds an idle connection is kept, long enough for a test to pause between requests and still
  // reuse it.
  impl->server->set_keep_alive_timeout(30);
  impl->server->set_read_timeout(std::chrono::seconds(10));
  impl->server->set_write_timeout(std::chrono::seconds(10));

  // Binding happens on the calling thread, so port_ is known before the listening thread exists
  // and bind failures can be returned directly.
  if (options.Port == 0) {
    port_ = impl->server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return errors::Fail(bindError(0));
  } else {
    if (!impl->server->bind_to_port("127.0.0.1", options.Port))
      return errors::Fail(bindError(options.Port));
    port_ = options.Port;
  }
  impl->loop = std::thread([impl] {
    impl->server->listen_after_bind();
    impl->ended = true;
  });
  // Waits until the accept loop is up, so that a caller can connect as soon as start() returns.
  // ended is needed in case listening returns at once; is_running() alone could then leave this
  // loop waiting forever.
  while (!impl->server->is_running() && !impl->ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!impl->server->is_running()) return errors::Fail(bindError(port_));

  return {};
}

// The exchange lets just one call do the work; a concurrent second call returns without waiting
// for it. Setting stopping first makes handlers in pause() give up, closing the listener prevents
// new connections, and shutting the live ones wakes idle workers. Then join waits, as httplib's
// loop returns only after its workers finish. A handler must not call this, since it would wait
// for itself.
void TLSServer::Stop() {
  if (impl_->stopping.exchange(true)) return;
  // There is no server yet when start() failed while preparing the certificate.
  if (impl_->server) {
    impl_->server->stop();
    impl_->shutConnections();
  }
  if (impl_->loop.joinable()) impl_->loop.join();
}

TLSServer::~TLSServer() {
  Stop();
}

std::string TLSServer::BaseURL() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TLSServer::DID(std::string_view suffix) const {
  return "did:web:127.0.0.1%3A" + std::to_string(port_) + std::string(suffix);
}

// Each colon becomes a slash, so ":users:alice" gives "/users/alice/did.json". A non-empty suffix
// must begin with a colon, or the path lacks its leading slash.
std::string TLSServer::DIDPath(std::string_view suffix) {
  if (suffix.empty()) return "/.well-known/did.json";
  std::string path;
  for (char c : suffix) path += c == ':' ? '/' : c;
  return path + "/did.json";
}

// Registering the same method and path again replaces the earlier handler; a request already
// running keeps its own copy.
void TLSServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[{method, path}] = std::move(handler);
}

void TLSServer::Get(const std::string& path, Handler handler) {
  handle("GET", path, std::move(handler));
}

void TLSServer::Post(const std::string& path, Handler handler) {
  handle("POST", path, std::move(handler));
}

void TLSServer::Serve(const std::string& path, std::string body, int status,
                      std::string contentType) {
  Get(path, [body = std::move(body), status, contentType = std::move(contentType)](
                const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  });
}

std::string TLSServer::ServeDID(std::string_view suffix, std::string document) {
  Serve(DIDPath(suffix), std::move(document));
  return DID(suffix);
}

void TLSServer::ServeLarge(const std::string& path, size_t size) {
  // Valid JSON as far as it goes, so only the length can be what fails.
  std::string body = "{\"id\":\"" + std::string(size > 10 ? size - 10 : 0, 'a') + "\"}      ";
  // Brings the body to exactly size bytes. For size 100 the object takes 7 + 90 + 2 = 99 bytes and
  // one trailing space completes it. The smallest whole object is 9 bytes, so a smaller size cuts
  // into it.
  body.resize(size, ' ');
  Serve(path, std::move(body));
}

// Checks stopping about every 10 ms, so Stop is not held up for the full delay. The wait can
// overrun d by roughly one step.
bool TLSServer::pause(std::chrono::milliseconds d) const {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (impl_->stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !impl_->stopping;
}

void TLSServer::ServeDrip(const std::string& path, std::chrono::milliseconds every,
                          std::chrono::milliseconds total) {
  Get(path, [this, every, total](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Not a compressible type, so every byte goes out as it is written.
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, every, total](size_t, httplib::DataSink& sink) {
                                       // The time runs from when the body starts, not from
                                       // registration. One call of the provider sends the whole
                                       // body: with every at 100 ms and total at 1 s, about ten
                                       // bytes.
                                       const auto end = std::chrono::steady_clock::now() + total;
                                       while (std::chrono::steady_clock::now() < end) {
                                         // A failed write means the client has gone. Returning
                                         // false here, or when the server stops, aborts the
                                         // response without the final chunk that sink.done()
                                         // sends.
                                         if (!sink.write("{", 1)) return false;
                                         if (!pause(every)) return false;
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
}

void TLSServer::ServeSlowHeaders(const std::string& path, std::chrono::milliseconds delay) {
  Get(path, [this, delay](const httplib::Request&, httplib::Response& res) {
    // The result is ignored on purpose of the flow: when the server stops, the wait ends early and
    // the handler simply finishes its answer.
    pause(delay);
    res.status = 200;
    res.set_content("{}", "application/json");
  });
}

void TLSServer::ServeRedirect(const std::string& path, std::string location, int status) {
  auto h = [location = std::move(location), status](const httplib::Request&,
                                                    httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  };
  // The handler is copied for both methods, so a client that posts is redirected as well as one
  // that gets.
  Get(path, h);
  Post(path, h);
}

// Counted when a handshake begins, so a client that rejects the certificate raises this number but
// not Handshakes().
size_t TLSServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t TLSServer::Handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

// Returns a copy made under the lock, so the caller can go through it while requests keep
// arriving. It is empty when Options::Record is off, and RequestCount is then 0.
std::vector<RecordedRequest> TLSServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t TLSServer::RequestCount(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise; GET and POST requests to the path are
  // counted together.
  for (const auto& r : impl_->requests) n += r.Path == path;
  return n;
}

// Creates the process's authorities if no server has done so yet. An empty string means that the
// trusted one could not be made or written.
std::string TLSServer::CAFile() {
  const auto& ca = processAuthority(true);
  return ca ? ca->file : std::string();
}

}  // namespace sealwick::testkit
