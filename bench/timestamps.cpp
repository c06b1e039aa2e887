// SPDX-License-Identifier: Apache-2.0
// Parallel timestamping, measured: three loopback authorities that each take
// 100 ms to answer. Prints the per-file time of the timestamping step (close
// to one answer time when the authorities are asked in parallel, three when
// asked one after another, which the second figure shows for comparison) and
// the TLS connections each authority saw over 50 files.
//
// Then the whole program: sealwick-sign-dir over 200 files against the same
// three authorities, with its default number of files in flight (A) and with
// SEALWICK_SIGN_JOBS=1 (B, one file after another, over 20 files), A B A B
// for three rounds; the median time per file of each and their ratio, the
// TLS connections and DID document fetches each authority saw per run, and
// a check that every sidecar holds three tokens that verify under the
// authorities' keys.
//
// --peer=PATH runs another build's sealwick-sign-dir over the same 200 files
// in each round too (A B A B), for the median of each and their ratio.
// --footprint=N runs each program once more over N files, under strace for
// the threads it starts and under /usr/bin/time for its peak memory.
//   build/bench_timestamps [rounds, default 3] [--peer=PATH] [--footprint=N]
#include <fmt/core.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "crypto/verify.h"
#include "didcore/resolve.h"
#include "signer/signer.h"
#include "testkit/authority.h"
#include "testkit/files.h"
#include "testkit/tls_server.h"
#include "vrfy/document.h"

using namespace std::chrono;
using sealwick::testkit::TestAuthority;

namespace {

std::string sha256Hex(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

std::string besideMe() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sealwick-sign-dir")
      .string();
}

// Threads started and peak resident memory (KiB) of one run of program
// over files fresh files; false when a run fails.
bool footprint(const std::string& program, const std::string& home, int files, size_t& threads,
               long& peakKiB) {
  sealwick::testkit::TempDir tree;
  for (int i = 0; i < files; ++i)
    sealwick::testkit::WriteFile(tree / fmt::format("doc-{:05}.txt", i),
                                 fmt::format("doc {}\n", i));
  const std::string env = fmt::format("SEALWICK_HOME='{}' SSL_CERT_FILE='{}'", home,
                                      sealwick::testkit::TLSServer::CAFile());
  const std::string trace = tree.path().string() + ".strace", mem = tree.path().string() + ".time";
  bool ok =
      std::system(fmt::format("{} strace -f --seccomp-bpf -qq -e trace=clone,clone3 -o '{}' '{}' "
                              "'{}' > /dev/null 2>&1",
                              env, trace, program, tree.path().string())
                      .c_str()) == 0;
  for (int i = 0; ok && i < files; ++i)
    std::filesystem::remove(tree / fmt::format("doc-{:05}.txt.vrfy", i));
  ok = ok && std::system(fmt::format("{} /usr/bin/time -f %M -o '{}' '{}' '{}' > /dev/null 2>&1",
                                     env, mem, program, tree.path().string())
                             .c_str()) == 0;
  threads = 0;
  const std::regex started(R"((clone3?\(|<\.\.\. clone3? resumed>).*= [1-9][0-9]*$)");
  std::istringstream lines(sealwick::testkit::ReadFile(trace));
  for (std::string line; std::getline(lines, line);) threads += std::regex_search(line, started);
  peakKiB = ok ? std::stol(sealwick::testkit::ReadFile(mem)) : 0;
  std::filesystem::remove(trace);
  std::filesystem::remove(mem);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct RunFigures {
  double msPerFile = 0;      // the whole process
  double loopMsPerFile = 0;  // the program's own "Done in" figure (signing loop only)
  std::vector<size_t> connections, documentFetches;
};

// One whole run of sealwick-sign-dir over files fresh files; every sidecar is
// checked: three tokens over its manifest proof, each signed by its authority.
bool runProgram(TestAuthority (&authorities)[3], const std::string& home, int files,
                const std::string& jobs, RunFigures& out, const std::string& program = "") {
  sealwick::testkit::TempDir tree;
  for (int i = 0; i < files; ++i)
    sealwick::testkit::WriteFile(tree / fmt::format("doc-{:04}.txt", i),
                                 fmt::format("doc {}\n", i));
  std::vector<size_t> conns0, docs0;
  for (auto& a : authorities) {
    conns0.push_back(a.Server().Connections());
    docs0.push_back(a.Server().RequestCount("/.well-known/did.json"));
  }
  const auto start = steady_clock::now();
  // The program beside this benchmark, its output in a file of the tree's.
  const std::string exe = program.empty() ? besideMe() : program;
  const std::string log = tree.path().string() + ".log";
  const int status =
      std::system(fmt::format("SEALWICK_HOME='{}' SEALWICK_SIGN_JOBS='{}' SSL_CERT_FILE='{}' '{}' "
                              "'{}' > '{}' 2>&1",
                              home, jobs, sealwick::testkit::TLSServer::CAFile(), exe,
                              tree.path().string(), log)
                      .c_str());
  struct {
    int exitCode;
    std::string out, err;
  } run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, sealwick::testkit::ReadFile(log), ""};
  std::filesystem::remove(log);
  std::smatch m;
  if (run.exitCode != 0 ||
      !std::regex_search(run.out, m, std::regex("Done in ([0-9.]+)s — ([0-9]+) signed")) ||
      std::stoi(m[2]) != files) {
    fmt::print(stderr, "run failed ({}):\n{}{}\n", run.exitCode, run.out, run.err);
    return false;
  }
  out.msPerFile = duration<double, std::milli>(steady_clock::now() - start).count() / files;
  out.loopMsPerFile = std::stod(m[1]) * 1000 / files;
  for (size_t k = 0; k < 3; ++k) {
    out.connections.push_back(authorities[k].Server().Connections() - conns0[k]);
    out.documentFetches.push_back(authorities[k].Server().RequestCount("/.well-known/did.json") -
                                  docs0[k]);
  }
  for (int i = 0; i < files; ++i) {
    auto doc = sealwick::vrfy::Parse((tree / fmt::format("doc-{:04}.txt.vrfy", i)).string());
    if (!doc || doc->TimestampProofs.size() != 3) {
      fmt::print(stderr, "sidecar {} does not hold three tokens\n", i);
      return false;
    }
    const std::string imprint = sha256Hex(doc->ManifestProof.ProofValue);
    for (const auto& t : doc->TimestampProofs) {
      const std::string canonical =
          fmt::format(R"({{"hashAlgorithm":"{}","messageImprint":"{}","nonce":"{}","time":"{}"}})",
                      t.HashAlgorithm, t.MessageImprint, t.Nonce, t.Time);
      const std::span<const uint8_t> msg(reinterpret_cast<const uint8_t*>(canonical.data()),
                                         canonical.size());
      const bool signedByOne =
          std::any_of(std::begin(authorities), std::end(authorities), [&](const TestAuthority& a) {
            return t.VerificationMethod.starts_with(a.DID() + "#") &&
                   sealwick::crypto::VerifyEd25519(msg, t.ProofValue, a.PublicKey());
          });
      if (t.MessageImprint != imprint || !signedByOne) {
        fmt::print(stderr, "sidecar {}: a token does not verify\n", i);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, footprintFiles = 0;
  std::string peer;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--peer="))
      peer = std::string(arg.substr(7));
    else if (arg.starts_with("--footprint="))
      footprintFiles = std::atoi(argv[i] + 12);
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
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
      sealwick::didcore::ResolverOver(sealwick::cache::Cache((home.path() / "cache").string()),
                                      sealwick::testkit::TLSServer::Roots());
  const auto settings = sealwick::signer::TimestampSettingsOf(
      config, resolver, sealwick::testkit::TLSServer::Roots());
  sealwick::http::Client client(seconds(10), sealwick::testkit::TLSServer::Roots());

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
                                                     seconds(10), a.DID(), &resolver, client);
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
  // The whole program, interleaved.
  const std::string homeDir = (home.path() / "program").string();
  std::filesystem::create_directories(homeDir);
  {
    std::string list;
    for (auto& a : authorities)
      list += fmt::format("{}{{\"endpoint\": \"{}\"}}", list.empty() ? "" : ", ", a.Endpoint());
    const std::string key = homeDir + "/signing.pem";
    if (std::system(
            fmt::format("openssl genpkey -algorithm ed25519 -out '{}' 2>/dev/null", key).c_str()) !=
        0) {
      fmt::print(stderr, "openssl genpkey failed\n");
      return 1;
    }
    sealwick::testkit::WriteFile(
        homeDir + "/config.json",
        fmt::format(
            R"({{"version": "3.5", "activeProfile": "b", "profiles": {{"b": {{)"
            R"("did": "did:web:bench.sealwick.example", "keyType": "org", "keyId": "k", )"
            R"("privateKeyPath": "{}"}}}}, "tsa": {{"mode": "required", "authorities": [{}]}}}})",
            key, list));
  }
  constexpr int kProgramFiles = 200, kSequentialProgramFiles = 20;
  std::vector<double> inFlight, oneByOne, peerInFlight;
  for (int r = 0; r < rounds; ++r) {
    RunFigures a, b, p;
    if (!runProgram(authorities, homeDir, kProgramFiles, "", a)) return 1;
    if (!peer.empty()) {
      if (!runProgram(authorities, homeDir, kProgramFiles, "", p, peer)) return 1;
      peerInFlight.push_back(p.msPerFile);
      fmt::print("round {}: peer in flight {:.1f} ms/file (loop {:.1f})\n", r + 1, p.msPerFile,
                 p.loopMsPerFile);
    }
    if (!runProgram(authorities, homeDir, kSequentialProgramFiles, "1", b)) return 1;
    inFlight.push_back(a.msPerFile);
    oneByOne.push_back(b.msPerFile);
    fmt::print(
        "round {}: in flight {:.1f} ms/file (loop {:.1f}; TLS connections {}/{}/{}, DID "
        "document fetches {}/{}/{}); one by one {:.1f} ms/file (loop {:.1f})\n",
        r + 1, a.msPerFile, a.loopMsPerFile, a.connections[0], a.connections[1], a.connections[2],
        a.documentFetches[0], a.documentFetches[1], a.documentFetches[2], b.msPerFile,
        b.loopMsPerFile);
  }
  const double mA = median(inFlight), mB = median(oneByOne);
  fmt::print(
      "sealwick-sign-dir, {} files, default files in flight: median {:.1f} ms per file "
      "(whole process; goal <= 15)\n",
      kProgramFiles, mA);
  fmt::print("sealwick-sign-dir, {} files, SEALWICK_SIGN_JOBS=1:     median {:.1f} ms per file\n",
             kSequentialProgramFiles, mB);
  fmt::print("ratio one-by-one / in flight: {:.1f}; every sidecar held three verified tokens\n",
             mB / mA);
  if (!peer.empty()) {
    const double mP = median(peerInFlight);
    fmt::print(
        "peer {}, {} files, default files in flight: median {:.1f} ms per file; "
        "this build / peer: {:.2f}\n",
        peer, kProgramFiles, mP, mA / mP);
  }
  if (footprintFiles > 0) {
    std::vector<std::pair<std::string, std::string>> programs = {{"this build", besideMe()}};
    if (!peer.empty()) programs.emplace_back("peer", peer);
    for (const auto& [name, path] : programs) {
      size_t threads = 0;
      long peak = 0;
      if (!footprint(path, homeDir, footprintFiles, threads, peak)) {
        fmt::print(stderr, "footprint run of {} failed\n", path);
        return 1;
      }
      fmt::print("{}: {} files, three authorities: {} threads started, peak memory {:.1f} MiB\n",
                 name, footprintFiles, threads, peak / 1024.0);
    }
  }
  return 0;
}
