// The DID-based encryption of one file: resolve the recipient, fetch their
// DID document, choose a key, seal the file and its .vrfy sidecar as a JSON
// bundle into <file>.enc and describe it in <file>.meta.
//
// Encrypt keeps no state and touches nothing global: progress lines go to
// the stream in Options and the key menu reads the stream in Options, so it
// can run on a background thread (the interactive screen) as well as on the
// main thread. Both files are written whole or not at all: they are prepared
// as nameless temporary files and take their names only once both are
// complete.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/encrypt.h"
#include "errors/errors.h"
#include "http/client.h"
#include "json/json.h"
#include "text/rfc3339.h"

namespace sealwick::encryptor {

struct Options {
  std::ostream* Progress = nullptr;  // progress lines and the menu; standard output when null
  std::istream* Menu = nullptr;      // the menu's answer; standard input when null
  // Tests only: a fixed ephemeral key and nonce instead of random ones.
  const crypto::FixedEphemeral* Fixed = nullptr;
  // Tests only: called with the output directory's lock held, between the
  // .enc taking its name and the .meta taking its own.
  std::function<void()> BetweenCommits;
  // When the key could not be chosen (not found, no answer at the menu): the
  // fragments the document offers, printable, in menu order.
  std::vector<std::string>* OfferedKeys = nullptr;
  // How far the file is read while it is sealed: bytes so far and its size.
  std::function<void(uint64_t done, uint64_t total)> OnProgress = {};
  // What the program read from its environment at start: the configuration
  // home (config::SealwickDir), the roots the recipient's server is checked
  // against, and the clock the .meta record's time comes from.
  std::string Home;
  http::TLSRoots Roots;
  std::function<text::Instant()> Now = text::Now;
};

struct Outputs {
  std::string EncryptedPath;
  std::string MetadataPath;
  // What was left out or done differently than asked (a sidecar that could
  // not be read or is not a signed document), for the caller to show; empty
  // when nothing was.
  std::vector<std::string> Warnings;
  // Why the .meta names no sender (config.json or the profile could not be
  // loaded); empty when it names one. Verbose mode shows it in its own
  // section, the other modes as a warning.
  std::string SenderWarning;
};

// recipient: exactly as the user gave it (e-mail, DID, DID#fragment);
// keyID: preselected key (may be empty); outputPath: may be empty
// (<input>.enc); profile: sender profile (empty: the active one).
errors::Result<Outputs> Encrypt(const std::string& inputPath, std::string_view recipient,
                                std::string_view keyID, const std::string& outputPath,
                                std::string_view profile, const Options& options = {});

struct SenderInfo {
  std::string DID;
  std::string EncryptKeyID;
};

// The sender profile's DID and encryption key ID from the config.json of
// home; both empty when config.json or the profile can't be loaded, which
// `why` (when given) then says.
SenderInfo loadSenderInfo(std::string_view profile, std::string_view home,
                          std::string* why = nullptr);

// A sidecar's JSON object with comment lines ("//" after blanks) removed, or
// why it is none: not JSON, or not a signed document (an object with a
// "payload" and a "proof" object). Integers keep their exact value and
// other numbers are held as doubles, the form they take in the bundle.
errors::Result<json::Value> ReadVrfyJSON(std::string_view text);
// The same, nothing when it is none.
std::optional<json::Value> parseVrfyJSON(std::string_view text);

// <input>.enc unless an output path is given.
std::string EncryptedPath(const std::string& inputPath, const std::string& outputPath);
// The encrypted path without a final ".enc", plus ".meta".
std::string MetadataPath(const std::string& encryptedPath);
// The last element of a path (trailing slashes ignored).
std::string BaseName(std::string_view path);

// Refusals before anything is written.
errors::Error BundleTooLarge(uint64_t bundleLength);
errors::Error FileTooLarge(uint64_t fileSize);

}  // namespace sealwick::encryptor
