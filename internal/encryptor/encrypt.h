// SPDX-License-Identifier: Apache-2.0
// The DID-based encryption of one file, as steps a mode composes: find the
// recipient (resolve the argument, fetch the DID document once, list its
// keys), choose a key (preselected, by fragment, or through the caller's
// menu), seal the file and its .vrfy sidecar as a JSON bundle into
// <file>.enc and describe it in <file>.meta. Encrypt runs them all; the
// interactive screen runs them apart, its own menu between them. Direct mode
// (EncryptDirect) seals to a public key from a PEM file instead.
//
// Nothing here keeps state or touches the console: each step reports what it
// did as events the caller prints, and the menu is the caller's, so the steps
// run on a background thread (the screen's) as well as on the main thread.
// Both files are written whole or not at all: they are prepared as nameless
// temporary files and take their names only once both are complete.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/encrypt.h"
#include "encryptor/recipient.h"
#include "encryptor/seal.h"
#include "errors/errors.h"
#include "http/client.h"
#include "json/json.h"
#include "text/rfc3339.h"

namespace sealwick::encryptor {

// The steps of a run, in their order.
enum class Step { Resolve, Fetch, ChooseKey, Bundle, Seal, Write };

// One step done (Resolve: about to be done), for the caller to show. Texts
// are as they came, not yet made safe for a terminal.
struct Event {
  Step What;
  // Resolve: the DID; Fetch: the document's URL; ChooseKey: the key's ID;
  // Bundle: the sidecar's path; Write: the .enc's path.
  std::string Subject;
  // Resolve: the recipient as given; ChooseKey: the key's label; Seal: the
  // algorithm.
  std::string Detail;
};
using EventFunc = std::function<void(const Event&)>;

struct Options {
  // Told of each step; may be empty.
  EventFunc OnEvent;
  // Asked when the key is neither preselected, nor named by the recipient's
  // fragment, nor the only one; without it that is "invalid key selection".
  KeyChooser Menu;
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
  // The document's name in the bundle and the .meta: the input's last path
  // element when empty; required when the input is standard input.
  std::string Name;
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

// The recipient found: who they are, where their document came from, and the
// encryption keys it offers (never none).
struct Recipient {
  ResolvedRecipient Who;
  std::string URL;
  std::vector<RecipientKey> Keys;
};

// Why the recipient was not found, for each caller to word: Invalid (the
// argument, its DID, or a document whose keys can't be listed: Err says it
// all), Fetch (the document could not be fetched or is another DID's) or
// NoKeys (it offers no encryption key).
struct RecipientError {
  enum class Kind { Invalid, Fetch, NoKeys };
  Kind What;
  errors::Error Err;  // null for NoKeys
  std::string DID;
};
// e in the command line's words.
errors::Error Describe(const RecipientError& e);

// recipient: exactly as the user gave it (e-mail, DID, DID#fragment). The
// DID document is fetched once, its server checked against roots. Events:
// Resolve before the fetch, Fetch after it.
std::expected<Recipient, RecipientError> FindRecipient(std::string_view recipient,
                                                       const http::TLSRoots& roots,
                                                       const EventFunc& onEvent = nullptr);

// Where a run writes: outputPath, or <input>.enc, and its .meta; standard
// output (kStandardStream) and no .meta when outputPath is "-".
struct Destination {
  std::string EncryptedPath;
  std::string MetadataPath;
};
// The destination of inputPath, refused when an output could never be
// written or must not be replaced, or when standard input is read without
// an outputPath; checked before the network is asked.
errors::Result<Destination> PlanOutputs(const std::string& inputPath,
                                        const std::string& outputPath);

// Seals inputPath to key, who's own, and writes both files. Events: Bundle
// (when the sidecar goes in), Seal, Write. profile: sender profile (empty:
// the active one); options.Menu and options.OfferedKeys play no part.
errors::Result<Outputs> SealFor(const std::string& inputPath, const Destination& to,
                                const ResolvedRecipient& who, const RecipientKey& key,
                                std::string_view profile, const Options& options);

// The steps in a row: PlanOutputs, FindRecipient, the key chosen (event
// ChooseKey), SealFor. keyID: preselected key (may be empty); outputPath:
// may be empty (<input>.enc).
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

// Refusals before anything is written.
errors::Error BundleTooLarge(uint64_t bundleLength);
errors::Error FileTooLarge(uint64_t fileSize);

// Direct mode: the raw file (no bundle, no .meta) sealed to the X25519
// public key of a PEM file, into outputPath or <input>.enc. Failures name
// their step, for the caller to word (WordsFor).
struct DirectOutputs {
  std::string EncryptedPath;
  uint64_t Size = 0;  // bytes of the envelope
};
std::expected<DirectOutputs, SealError> EncryptDirect(const std::string& inputPath,
                                                      const std::string& publicKeyPath,
                                                      const std::string& outputPath);

}  // namespace sealwick::encryptor
