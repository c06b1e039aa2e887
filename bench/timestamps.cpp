// Parallel timestamping, measured: three loopback authorities that each take
// 100 ms to answer. Prints the per-file time of the timestamping step (close
// to one answer time when the authorities are asked in parallel, three when
// asked one after another, which the second figure shows for comparison) and
// the TLS connections each authority saw over 50 files.
#include <fmt/core.h>

#include <chrono>

#include "cache/cache.h"
#include "didcore/resolve.h"
#include "signer/signer.h"
#include "testkit/authority.h"
#include "testkit/files.h"

using namespace std::chrono;
using sealwick::testkit::TestAuthority;

int main() {
  constexpr int kFiles = 50;
  sealwick::testkit::TempDir home;
  TestAuthority authorities[3];
  sealwick::config::Config config;
  sealwick::config::TSAConfig tsa;
  tsa.Mode = "required";
  std::vector<sealwick::config::TSAAuthority> list;
  for (auto& a : authorities) {
    a.SetMode(TestAuthority::Mode::Slow);
    a.SetDelay(milliseconds(100));
    list.push_back({a.Endpoint(), a.DID(), false});
  }
  tsa.Authorities = list;
  config.TSA = tsa;
  const auto resolver =
      sealwick::didcore::ResolverOver(sealwick::cache::Cache((home.path() / "cache").string()));
  const auto settings = sealwick::signer::TimestampSettingsOf(config, resolver);

  auto parallelStart = steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    sealwick::vrfy::VrfyDocument doc;
    doc.ManifestProof.ProofValue = fmt::format("manifest-signature-{}", i);
    sealwick::signer::SignResult result;
    auto st = sealwick::signer::addTrustedTimestamps(settings, doc, result, {});
    if (!st || doc.TimestampProofs.size() != 3) {
      fmt::print(stderr, "file {} failed: {}\n", i, st ? "missing tokens" : st.error()->Error());
      return 1;
    }
  }
  double parallelMs =
      duration<double, std::milli>(steady_clock::now() - parallelStart).count() / kFiles;

  // The same exchanges one after another, for comparison.
  constexpr int kSequentialFiles = 10;
  auto sequentialStart = steady_clock::now();
  for (int i = 0; i < kSequentialFiles; ++i) {
    for (auto& a : authorities) {
      auto t = sealwick::timestamp::RequestTimestamp(sealwick::http::Context(),
                                                     fmt::format("seq-{}", i), a.Endpoint(),
                                                     seconds(10), a.DID(), &resolver, nullptr);
      if (!t) {
        fmt::print(stderr, "sequential request failed: {}\n", t.error()->Error());
        return 1;
      }
    }
  }
  double sequentialMs =
      duration<double, std::milli>(steady_clock::now() - sequentialStart).count() /
      kSequentialFiles;

  fmt::print("authorities: 3, each answering after 100 ms\n");
  fmt::print("parallel   (addTrustedTimestamps, {} files): {:.1f} ms per file\n", kFiles,
             parallelMs);
  fmt::print("sequential (one authority after another, {} files): {:.1f} ms per file\n",
             kSequentialFiles, sequentialMs);
  fmt::print("ratio sequential/parallel: {:.2f}\n", sequentialMs / parallelMs);
  for (size_t i = 0; i < 3; ++i)
    fmt::print(
        "authority {}: {} TLS connections, {} handshakes over {} files ({} requests in all)\n",
        i + 1, authorities[i].Server().Connections(), authorities[i].Server().Handshakes(),
        kFiles + kSequentialFiles, authorities[i].Server().Requests().size());
  return 0;
}
