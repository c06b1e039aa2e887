// SPDX-License-Identifier: Apache-2.0
// Writes a fresh ML-DSA-44 key pair for the benchmark and example scripts:
// the raw 2,560-byte private key (the form a profile's pqPrivateKeyPath
// names) and the raw 1,312-byte public key. Usage: pqkey <private> <public>
//
// Each file is written whole through a new temporary file that is created
// with its final permissions, 0600 for the private key, and then renamed
// into place: the private key is never readable by others, not even for a
// moment, and an existing file of that name keeps no old permissions.
#include <cstdio>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "fileio/fileio.h"
#include "mldsa/mldsa.h"

namespace {

sealwick::errors::Status writeFile(const std::string& path, const std::vector<uint8_t>& data,
                                   unsigned mode) {
  auto out = sealwick::fileio::AtomicWriter::Create(path, mode);
  if (!out) return sealwick::errors::Fail(out.error());
  if (auto st = out->Write(std::span<const uint8_t>(data)); !st) return st;
  return out->Commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <private-key-file> <public-key-file>\n", argv[0]);
    return 2;
  }
  auto pair = sealwick::mldsa::KeyGen();
  if (!pair) {
    std::fprintf(stderr, "%s\n", sealwick::errors::Text(pair.error()).c_str());
    return 1;
  }
  const std::pair<const char*, sealwick::errors::Status> results[] = {
      {argv[1], writeFile(argv[1], pair->privateKey, 0600)},
      {argv[2], writeFile(argv[2], pair->publicKey, 0644)},
  };
  int code = 0;
  for (const auto& [path, st] : results) {
    if (!st) {
      std::fprintf(stderr, "%s: %s\n", path, sealwick::errors::Text(st.error()).c_str());
      code = 1;
    }
  }
  return code;
}
