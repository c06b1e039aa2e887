// The loopback HTTPS fixture. Certificates are made with the OpenSSL API at
// run time (EC P-256, so it is quick), never read from checked-in files, so
// they cannot expire under the tests. httplib's SSLServer is given our own
// SSL_CTX; an info callback on it tracks every live TLS connection, which
// both counts handshakes and lets the destructor shut idle keep-alive
// connections at once instead of waiting out the server's keep-alive time.
#include "support/tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/env.h"
#include "support/process.h"

namespace sealwick::testing {
namespace {

// Runs an HTTPS server inside the test process, with certificates signed by one of two authorities
// made on first use. The constructor builds the certificate, installs it and the TLS callbacks,
// binds a free port, starts the listening thread and then, for the trusted authority, points the
// environment at its PEM file. Each request goes through one dispatcher, which records it and
// looks up a handler by method and path. Server threads and the test share that table, the request
// log and the connection counts under one mutex. The destructor stops the server and joins its
// thread before it restores the environment.
template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

PKey newKey() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" is computed from the subject's
  // public key, and "keyid" is taken from the issuer's own key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when issuer is null.
Cert makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey,
              const std::vector<std::string>& sans) {
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive within its 16 bytes: a first byte of 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate is its own signer, so the subject name and public key must already
  // be set before the issuer name and the key identifier are derived from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    std::string list;
    for (const auto& san : sans) list += (list.empty() ? "" : ",") + san;
    if (!list.empty()) addExt(cert.get(), signer, NID_subject_alt_name, list);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

struct Authority {
  PKey key;
  Cert cert;
  std::string file;  // PEM, for SSL_CERT_FILE
};

// The process's two authorities: the trusted one and a stranger.
const Authority& authority(bool trusted) {
  // If making the authorities throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  // These are never deleted, so the references handed out stay valid until the process ends.
  static Authority* auths[2];
  static std::filesystem::path dir;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sealwick-ca-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name
    // afterwards.
    check(mkdtemp(tmpl.data()) != nullptr, "temporary directory");
    dir = tmpl;
    // Removed at exit; the certificates are only good for this process anyway.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // Index 0 is the stranger and index 1 the trusted authority, matching the file names below and
    // the lookup at the end.
    const char* names[2] = {"Sealwick Test Stranger CA", "Sealwick Test Root CA"};
    for (int i = 0; i < 2; ++i) {
      auto* a = new Authority;
      a->key = newKey();
      a->cert = makeCert(a->key.get(), names[i], nullptr, nullptr, {});
      a->file = (dir / (i == 1 ? "trusted-ca.pem" : "stranger-ca.pem")).string();
      Bio out(BIO_new_file(a->file.c_str(), "w"));
      check(out != nullptr && PEM_write_bio_X509(out.get(), a->cert.get()) == 1, "writing CA file");
      auths[i] = a;
    }
  });
  return *auths[trusted ? 1 : 0];
}

}  // namespace

// The mutex guards the handlers, the request log, the live connections and both counters. The
// stopping flag is atomic instead, so that a handler waiting in pause can read it without the
// lock.
struct TLSServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread loop;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<RecordedRequest> requests;
  // The pointers are keys only and own nothing; an entry goes when OpenSSL frees the connection,
  // through onSSLFreeTracked.
  std::map<const SSL*, bool> live;  // live TLS connections -> handshake completed
  size_t connections = 0;
  size_t handshakes = 0;

  void track(const SSL* ssl) {
    std::lock_guard lock(mu);
    live.emplace(ssl, false);
    ++connections;
  }
  void handshakeDone(const SSL* ssl) {
    std::lock_guard lock(mu);
    auto it = live.find(ssl);
    // The flag makes a connection count once, even if the callback reports a completed handshake
    // on it again.
    if (it != live.end() && !it->second) {
      it->second = true;
      ++handshakes;
    }
  }
  void forget(const SSL* ssl) {
    std::lock_guard lock(mu);
    live.erase(ssl);
  }
  // Wakes every worker parked on an idle keep-alive connection.
  void shutConnections() {
    // Holding the lock makes forget wait, so no tracked connection can be freed while its
    // descriptor is in use here. The sockets are only shut down; closing them stays with the
    // server.
    std::lock_guard lock(mu);
    for (const auto& [ssl, done] : live) shutdown(SSL_get_fd(ssl), SHUT_RDWR);
  }
};

namespace {

void onSSLFreeTracked(void* parent, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  // The index belongs to the whole process, so this also runs for connections that were never
  // tracked, such as a client's in the same test; their pointer is null.
  if (ptr != nullptr) static_cast<TLSServer::Impl*>(ptr)->forget(static_cast<const SSL*>(parent));
}

int connectionIndex() {
  // Registered once per process, since each call to SSL_get_ex_new_index would hand out another
  // slot.
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, onSSLFreeTracked);
  return idx;
}

void onInfo(const SSL* ssl, int where, int) {
  // Slot 0 of the context holds the Impl, put there by the constructor.
  auto* impl = static_cast<TLSServer::Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  if (impl == nullptr) return;
  // An empty slot marks a connection not seen before, so a later handshake start on it does not
  // count again. Counting at the start means a client that rejects the certificate adds to
  // Connections but not to Handshakes.
  if ((where & SSL_CB_HANDSHAKE_START) && SSL_get_ex_data(ssl, connectionIndex()) == nullptr) {
    SSL_set_ex_data(const_cast<SSL*>(ssl), connectionIndex(), impl);
    impl->track(ssl);
  }
  if (where & SSL_CB_HANDSHAKE_DONE) impl->handshakeDone(ssl);
}

}  // namespace

TLSServer::TLSServer() : TLSServer(Options{}) {}

TLSServer::TLSServer(Options options) : impl_(std::make_unique<Impl>()) {
  const Authority& ca = authority(!options.UntrustedCA);
  PKey key = newKey();
  Cert cert =
      makeCert(key.get(), "127.0.0.1", ca.cert.get(), ca.key.get(), options.SubjectAltNames);
  // Reserves the slot before any connection of this server can exist.
  connectionIndex();

  Impl* impl = impl_.get();
  // The key and certificate are captured by reference, which works because the callback runs while
  // the server is being constructed. OpenSSL takes its own references to both, so the local owners
  // may free theirs afterwards.
  impl->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    if (SSL_CTX_use_certificate(&ctx, cert.get()) != 1) return false;
    if (SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1) return false;
    SSL_CTX_set_ex_data(&ctx, 0, impl);
    SSL_CTX_set_info_callback(&ctx, onInfo);
    return true;
  });
  if (!impl->server->is_valid()) throw std::runtime_error("TLS test server: bad SSL context");

  auto dispatch = [impl](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(impl->mu);
      // Recorded before the lookup, so requests answered with 404 appear in the log too.
      impl->requests.push_back({req.method, req.path, req.headers, req.body});
      auto it = impl->handlers.find({req.method, req.path});
      // The handler is copied and called after the lock is released. A slow handler then holds up
      // no other request, and a handler may itself register handlers or read the log.
      if (it != impl->handlers.end()) h = it->second;
    }
    if (!h) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    h(req, res);
  };
  // The server sees just these catch-all routes, and the real lookup happens per request. That is
  // what allows handlers to be added or replaced while it runs.
  impl->server->Get(".*", dispatch);
  impl->server->Post(".*", dispatch);
  // Enough to keep one connection for a whole test; idle ones are shut on stop.
  impl->server->set_keep_alive_max_count(100000);
  // Each open connection holds a server thread while it is kept alive; a
  // client with several connections in flight (and the test's own idle ones)
  // must never wait for another client's idle connection to time out.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Headers and body go out in separate writes; without this each answer
  // waits for the client's delayed acknowledgement.
  impl->server->set_tcp_nodelay(true);
  impl->server->set_keep_alive_timeout(30);
  impl->server->set_read_timeout(std::chrono::seconds(10));
  impl->server->set_write_timeout(std::chrono::seconds(10));

  // Binding happens before the thread starts, so the port is known here and a failure can be
  // thrown to the caller.
  port_ = impl->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("TLS test server: cannot bind 127.0.0.1");
  impl->loop = std::thread([impl] { impl->server->listen_after_bind(); });
  while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The environment belongs to the whole process, so it is changed only once the server is up.
  // With the untrusted authority it is left alone, and clients reject the certificate.
  if (!options.UntrustedCA) {
    env_.push_back(std::make_unique<ScopedEnv>("SSL_CERT_FILE", ca.file));
    env_.push_back(std::make_unique<ScopedEnv>("SSL_CERT_DIR", std::nullopt));
    for (const char* name : {"no_proxy", "NO_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, "127.0.0.1,localhost"));
  }
}

TLSServer::~TLSServer() {
  // The order matters: the flag releases handlers waiting in pause, stop ends the accepting, and
  // shutting the sockets wakes workers blocked on idle connections. Without these the join could
  // wait for a drip to finish or a keep-alive to time out.
  impl_->stopping = true;
  impl_->server->stop();
  impl_->shutConnections();
  if (impl_->loop.joinable()) impl_->loop.join();
  // Undo environment changes newest first.
  while (!env_.empty()) env_.pop_back();
}

std::string TLSServer::BaseURL() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TLSServer::DID(std::string_view suffix) const {
  return "did:web:127.0.0.1%3A" + std::to_string(port_) + std::string(suffix);
}

std::string TLSServer::DIDPath(std::string_view suffix) {
  if (suffix.empty()) return "/.well-known/did.json";
  std::string path;
  // Each colon starts a path segment, so ":users:alice" becomes "/users/alice/did.json".
  for (char c : suffix) path += c == ':' ? '/' : c;
  return path + "/did.json";
}

void TLSServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  // Registering the same method and path again replaces the earlier handler.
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
  // The body is moved into the handler and lives as long as the registration, so it can answer any
  // number of requests.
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
  // Trims or pads to the exact length. For a size of 100 the JSON is 7 + 90 + 2 = 99 bytes and one
  // space remains; below 9 bytes the JSON itself is cut short.
  body.resize(size, ' ');
  Serve(path, std::move(body));
}

bool TLSServer::pause(std::chrono::milliseconds d) const {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    // Looking at the flag every 10 ms bounds how long a waiting handler can delay the destructor.
    if (impl_->stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !impl_->stopping;
}

void TLSServer::ServeDrip(const std::string& path, std::chrono::milliseconds every,
                          std::chrono::milliseconds total) {
  // Capturing this is sound because the destructor joins the server's thread before the members
  // go.
  Get(path, [this, every, total](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Not a compressible type, so every byte goes out as it is written.
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, every, total](size_t, httplib::DataSink& sink) {
                                       const auto end = std::chrono::steady_clock::now() + total;
                                       while (std::chrono::steady_clock::now() < end) {
                                         // A failed write means the client has left; returning
                                         // false ends the response without its closing chunk.
                                         if (!sink.write("{", 1)) return false;
                                         if (!pause(every)) return false;
                                       }
                                       // Ends the chunked body properly, so a client that stays
                                       // for the whole time gets a complete response.
                                       sink.done();
                                       return true;
                                     });
  });
}

void TLSServer::ServeSlowHeaders(const std::string& path, std::chrono::milliseconds delay) {
  Get(path, [this, delay](const httplib::Request&, httplib::Response& res) {
    // The result is ignored: when the server is stopping, the answer simply goes out early.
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
  // Both methods get a copy of the handler, so the redirect answers a GET and a POST alike.
  Get(path, h);
  Post(path, h);
}

size_t TLSServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t TLSServer::Handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

std::vector<RecordedRequest> TLSServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, which later requests do not change.
  return impl_->requests;
}

size_t TLSServer::RequestCount(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  // Each match adds one, whatever its method and whether or not a handler answered it.
  for (const auto& r : impl_->requests) n += r.Path == path;
  return n;
}

std::string TLSServer::CAFile() {
  // Creates the authorities if no server has done so yet.
  return authority(true).file;
}

}  // namespace sealwick::testing
