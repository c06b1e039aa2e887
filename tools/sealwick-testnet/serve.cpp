// SPDX-License-Identifier: Apache-2.0
// serve: the world's DID documents and its timestamp authorities on one
// HTTPS server at 127.0.0.1:<the world's port>, until SIGINT or SIGTERM.
// Documents are read from web/ on every request, so an edited document is
// served at once; each request is logged on a line of its own.
#include <errno.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "commands.h"
#include "fileio/fileio.h"
#include "pemio/pemio.h"
#include "signals.h"
#include "signdir/collect.h"
#include "testkit/authority.h"
#include "testkit/tls_server.h"
#include "text/format.h"
#include "text/rfc3339.h"
#include "world.h"

namespace sealwick::testnet {
namespace {

using text::Format;

errors::Result<testkit::AuthorityKeys> loadKeys(const std::string& dir, const Authority& a) {
  // Both keys are required, and the first that fails to load ends the call. The order in the
  // returned AuthorityKeys matters: current first, then retired.
  auto current = pemio::LoadEd25519PrivateKey(PathIn(dir, a.Current.Path));
  if (!current) return errors::Fail(current.error());
  auto retired = pemio::LoadEd25519PrivateKey(PathIn(dir, a.Retired.Path));
  if (!retired) return errors::Fail(retired.error());
  return testkit::AuthorityKeys{*current, *retired};
}

errors::Result<testkit::CertifiedKey> loadCertificate(const std::string& dir, const World& w) {
  auto cert = fileio::ReadAll(PathIn(dir, w.CertFile), pemio::kMaxKeyFileSize);
  // The error names the file as the world records it, relative to the world's directory.
  if (!cert) return errors::Fail(errors::Wrap(cert.error(), Format("cannot read %s", w.CertFile)));
  auto key = fileio::ReadAll(PathIn(dir, w.CertKeyFile), pemio::kMaxKeyFileSize);
  if (!key) return errors::Fail(errors::Wrap(key.error(), Format("cannot read %s", w.CertKeyFile)));
  return testkit::CertifiedKey{*cert, *key};
}

// "08:13:46 GET /signer/did.json 200"
void logRequest(const httplib::Request& req, const httplib::Response& res) {
  // Static, so all calls share one lock and lines from requests handled at the same time do not
  // mix.
  static std::mutex mu;
  const std::string now = text::FormatSeconds(text::Now());
  // In a time such as "2024-05-01T08:13:46Z" the clock part starts at index 11 and is 8 characters
  // long: "08:13:46". The line is built before the lock is taken, so the lock covers only the
  // printing.
  const std::string line =
      Format("%s %s %s %d\n", now.substr(11, 8), req.method, req.path, res.status);
  std::lock_guard lock(mu);
  Print(line);
}

bool addressInUse(const errors::Error& err) {
  // As gives null when the error holds no SystemError, so other failures simply answer false.
  const auto* sys = errors::As<errors::SystemError>(err);
  return sys != nullptr && sys->Code() == EADDRINUSE;
}

}  // namespace

// The order counts: a move to another port comes first, because the certificate, keys, routes and
// banner below are all taken from the final world. Everything that has to be loaded is loaded
// before the server opens its port, and the call then blocks until a stop signal.
int Serve(const std::string& dirArg, std::optional<int> port, int latencyMs) {
  auto absolute = signdir::absolutePath(dirArg, Env("PWD"));
  if (!absolute) {
    PrintError(Format("Error: %v\n", absolute.error()));
    return kFailed;
  }
  const std::string& dir = *absolute;
  auto world = Load(dir);
  if (!world) {
    PrintError(Format("Error: %v\n", world.error()));
    return kFailed;
  }
  // Naming the port the world already has is no move, and nothing is rewritten. Port 0 picks a
  // free one.
  if (port && *port != world->Port) {
    auto chosen = *port != 0 ? errors::Result<int>(*port) : testkit::FreeLoopbackPort();
    if (!chosen) {
      PrintError(Format("Error: %v\n", chosen.error()));
      return kFailed;
    }
    // The moved world is a separate value, and it replaces the loaded one only after Write has
    // succeeded.
    World moved = Rehome(*world, *chosen);
    if (auto st = Write(moved, dir); !st) {
      PrintError(Format("Error: cannot move the world to port %d: %v\n", *chosen, st.error()));
      return kFailed;
    }
    Print(
        Format("Moved the world from port %d to %d: its DIDs, config.json and env follow;\n"
               "sidecars signed before name the old DIDs.\n",
               world->Port, *chosen));
    // Assigned after the message above, which still needs the old port.
    world = moved;
  }
  auto certificate = loadCertificate(dir, *world);
  if (!certificate) {
    PrintError(Format("Error: %v\n", certificate.error()));
    return kFailed;
  }
  // The pointers refer to elements of world->Authorities, so world must not be assigned or its
  // list changed from here on.
  std::vector<std::pair<const Authority*, testkit::AuthorityKeys>> keys;
  for (const Authority& a : world->Authorities) {
    auto k = loadKeys(dir, a);
    if (!k) {
      PrintError(Format("Error: authority %s: %v\n", a.Name, k.error()));
      return kFailed;
    }
    keys.emplace_back(&a, std::move(*k));
  }
  // Before any thread starts, so that every thread inherits the mask.
  if (auto st = BlockStopSignals(); !st) {
    PrintError(Format("Error: %v\n", st.error()));
    return kFailed;
  }

  testkit::TLSServer::Options options;
  options.Certificate = *certificate;
  options.Port = static_cast<int>(world->Port);
  options.Log = logRequest;
  options.Record = false;
  auto server = testkit::TLSServer::Start(options);
  if (!server) {
    PrintError(Format("Error: %v\n", server.error()));
    // The general error is printed in any case; a taken port gets advice on top.
    if (addressInUse(server.error()))
      PrintError(
          Format("Another program has port %d (another serve of this world?): stop it, "
                 "or move the world to a free port with --port 0.\n",
                 world->Port));
    return kFailed;
  }

  std::vector<std::string> dids = {world->Signer.DID};
  if (!world->Signer.EdDID.empty()) dids.push_back(world->Signer.EdDID);
  for (const Recipient& r : world->Recipients) dids.push_back(r.DID);
  for (const Authority& a : world->Authorities) dids.push_back(a.DID);
  for (const std::string& did : dids) {
    // The path begins with a slash, so "web" can be put directly before it: /signer/did.json is
    // read from web/signer/did.json in the world's directory.
    const std::string path = DocumentPath(*world, did);
    const std::string file = PathIn(dir, "web" + path);
    (*server)->Get(path, [file](const httplib::Request&, httplib::Response& res) {
      // file is captured by value, since the handler runs long after this loop iteration has
      // ended. The read is limited to 8 MiB (8 << 20 bytes), and any failed read answers 404, not
      // just a missing document.
      auto doc = fileio::ReadAll(file, 8 << 20);
      res.status = doc ? 200 : 404;
      res.set_content(doc ? *doc : "not found", doc ? "application/json" : "text/plain");
    });
  }
  std::vector<std::unique_ptr<testkit::TestAuthority>> authorities;
  for (auto& [a, k] : keys) {
    const std::string endpointPath = a->Endpoint.substr(world->URL.size());
    // The keys are moved into the authority, so the entries of keys are spent after this loop.
    authorities.push_back(
        std::make_unique<testkit::TestAuthority>(**server, a->DID, endpointPath, std::move(k)));
    if (latencyMs > 0) {
      authorities.back()->SetMode(testkit::TestAuthority::Mode::Slow);
      authorities.back()->SetDelay(std::chrono::milliseconds(latencyMs));
    }
  }

  // Printed once all routes are in place, so a script that waits for this text can send requests
  // straight away.
  std::string banner = Format("Serving %s on %s\n", dir, world->URL);
  for (const std::string& did : dids) banner += Format("  %s\n", did);
  for (const Authority& a : world->Authorities) banner += Format("  POST %s\n", a.Endpoint);
  if (latencyMs > 0) banner += Format("Authorities answer after %d ms.\n", latencyMs);
  banner += "Stop with Ctrl-C (SIGINT) or SIGTERM.\n";
  Print(banner);

  // Blocks this thread while the server answers on others; the signal's name goes into the last
  // line.
  const std::string signal = WaitForStopSignal();
  for (auto& a : authorities) a->Stop();
  (*server)->Stop();
  // Destroyed only after the server has stopped, because each authority was built on a reference
  // to that server.
  authorities.clear();
  Print(Format("Stopped (%s).\n", signal));
  return kOK;
}

}  // namespace sealwick::testnet
