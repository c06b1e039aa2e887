// SPDX-License-Identifier: Apache-2.0
// What the commands of sealwick-setup share: the environment main reads,
// printing, option parsing, a profile's key files and their public halves,
// the document of a DID from every profile of it, and whole-file writes.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.h"
#include "didcore/document.h"
#include "enrol/document.h"
#include "enrol/keys.h"
#include "errors/errors.h"
#include "flags/flags.h"
#include "http/client.h"
#include "pemio/protect.h"

namespace sealwick::setup {

inline constexpr int kOK = 0, kFailed = 1, kRejected = 2;
inline constexpr unsigned kPrivateDir = 0700, kPrivateFile = 0600, kPublicFile = 0644;

// What the program takes from its environment, read once in main.
struct Env {
  std::string home;
  std::string passphraseFile;
  http::TLSRoots roots;
};

// The commands; args follow the command's name.
int runInit(std::span<const std::string> args, const Env& env);
int runDid(std::span<const std::string> args, const Env& env);
int runShow(std::span<const std::string> args, const Env& env);
int runCheck(std::span<const std::string> args, const Env& env);
int runRotate(std::span<const std::string> args, const Env& env);
int runPasswd(std::span<const std::string> args, const Env& env);
int runEnv(std::span<const std::string> args, const Env& env);

void print(std::FILE* f, const std::string& s);
// "Error: " and the message on standard error; kFailed.
int fail(const std::string& message);

// Parses a command's options; nullopt to go on, else the exit code.
std::optional<int> parseCommand(flags::OptionSet& options, const std::string& usage,
                                std::span<const std::string> args, size_t positional);

// A profile's key files: kind, key id and path of each.
struct ProfileKeys {
  struct Entry {
    enrol::KeyKind Kind;
    std::string Fragment;
    std::string Path;
  };
  std::vector<Entry> Entries;
};
ProfileKeys keysOf(const config::Profile& p);

// The public half of a key file: from its header when it has one, else
// from the key itself (asking for the passphrase when it is protected).
errors::Result<enrol::PublishedKey> publicKeyOf(const ProfileKeys::Entry& e,
                                                const pemio::PassphraseSource& source);
// A public key as printed: whole when short, else its fingerprint.
std::string shownKey(std::span<const uint8_t> key);
bool isProtected(const std::string& path);

// The document of did from every profile of that DID, with the key history
// given, else the one of the document last written locally.
errors::Result<didcore::DIDDocument> documentOf(
    const config::Config& cfg, const std::string& did, const std::string& home,
    const pemio::PassphraseSource& source,
    const std::optional<std::vector<didcore::VerificationMethod>>& history = std::nullopt);

errors::Status writeFile(const std::string& path, std::span<const uint8_t> content, unsigned mode);
errors::Status writeDocument(const std::string& path, const didcore::DIDDocument& doc);
errors::Result<config::Config> loadConfig(const std::string& home);
// The home must be a directory, or not be there yet.
errors::Status checkHome(const std::string& home);
// The name under which cfg holds exactly this profile.
std::string nameOf(const config::Config& cfg, const config::Profile* p);

}  // namespace sealwick::setup
