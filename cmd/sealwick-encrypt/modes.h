// SPDX-License-Identifier: Apache-2.0
// The ways sealwick-encrypt runs, shared between its files: plain and
// verbose DID-based encryption, and direct encryption to a PEM public key.
// Each returns the process's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/progress.h"
#include "encryptor/encrypt.h"
#include "errors/errors.h"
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
  std::string Name;     // --name
  bool Verbose = false;
  encryptcmd::Environment Env;
};

void Print(std::FILE* f, const std::string& s);
// Where the modes' lines go: standard output, or standard error when the
// envelope itself goes to standard output.
std::FILE* Report();
void SetReport(std::FILE* f);
// A file name or other outside text as it may go to the terminal: control
// characters, bidirectional overrides and bytes that are not UTF-8 escaped,
// as the signer shows names.
std::string Shown(std::string_view text);
// An error's text the same way, its line breaks kept.
std::string ShownError(const errors::Error& err);
// " (N bytes)" or " (not found)".
std::string SizeNote(const std::string& path);
void PrintBanner();
// "Warning: <text>" on standard error, one line each.
void PrintWarnings(const std::vector<std::string>& warnings);

// After a key that could not be chosen: the line on standard error that says
// what the document offers and how to choose without the menu.
void PrintKeyHint(const std::vector<std::string>& offered);

// A step of the pipeline as plain and verbose mode show it on standard
// output: one indented line, or nothing for the steps they don't show.
std::string ConsoleLine(const encryptor::Event& event);

// The pipeline's options of plain and verbose mode: each step's line
// printed, the console's key menu, the environment, the offered keys kept
// for PrintKeyHint, and a file of at least kProgressFrom bytes showing its
// progress on `progress` (standard error, when it is a terminal).
inline constexpr uint64_t kProgressFrom = 8 << 20;
encryptor::Options ModeOptions(const Inputs& in, std::vector<std::string>& offered,
                               console::ProgressLine& progress);

int RunPlain(const Inputs& in);
int RunVerbose(const Inputs& in);
// in.File must be set.
int RunDirect(const Inputs& in);

}  // namespace sealwick::encryptcmd
