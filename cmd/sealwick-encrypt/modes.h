// The ways sealwick-encrypt runs, shared between its files: plain and
// verbose DID-based encryption, and direct encryption to a PEM public key.
// Each returns the process's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "http/client.h"

namespace sealwick::encryptcmd {

// What the program reads from its environment, once, at start.
struct Environment {
  std::string Home;      // the configuration home
  http::TLSRoots Roots;  // SSL_CERT_FILE / SSL_CERT_DIR
};

struct Inputs {
  std::string File;
  std::string Recipient;
  std::string Key;      // --key
  std::string Pub;      // --pub
  std::string Out;      // --out
  std::string Profile;  // --profile
  bool Verbose = false;
  encryptcmd::Environment Env;
};

void Print(std::FILE* f, const std::string& s);
// " (N bytes)" or " (not found)".
std::string SizeNote(const std::string& path);
void PrintBanner();
// "Warning: <text>" on standard error, one line each.
void PrintWarnings(const std::vector<std::string>& warnings);

int RunPlain(const Inputs& in);
int RunVerbose(const Inputs& in);
// in.File must be set.
int RunDirect(const Inputs& in);

}  // namespace sealwick::encryptcmd
