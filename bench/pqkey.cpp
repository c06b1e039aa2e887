// Writes a fresh ML-DSA-44 key pair for the benchmark and example scripts:
// the raw 2,560-byte private key (the form a profile's pqPrivateKeyPath
// names) and the raw 1,312-byte public key. Usage: bench_pqkey <private> <public>
#include <sys/stat.h>

#include <cstdio>

#include "mldsa/mldsa.h"

namespace {
bool writeFile(const char* path, const std::vector<uint8_t>& data, mode_t mode) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  return ok && chmod(path, mode) == 0;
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
  if (!writeFile(argv[1], pair->privateKey, 0600) || !writeFile(argv[2], pair->publicKey, 0644)) {
    std::perror("write");
    return 1;
  }
  return 0;
}
