// Direct mode: the raw file sealed to an X25519 public key from a PEM file,
// without DID resolution, bundle or .meta. Streamed like the DID mode, so
// any file size up to the envelope's limit works in a few megabytes.
#include "encryptor/encrypt.h"
#include "encryptor/seal.h"
#include "modes.h"
#include "pemio/pemio.h"
#include "text/format.h"

namespace sealwick::encryptcmd {

int RunDirect(const Inputs& in) {
  using text::Format;
  const std::string outPath = encryptor::EncryptedPath(in.File, in.Out);
  if (in.Verbose) {
    PrintBanner();
    std::string s = "[inputs]\n";
    s += Format("  Document    : %s%s\n", Shown(in.File), SizeNote(in.File));
    s += Format("  Public key  : %s%s\n", Shown(in.Pub), SizeNote(in.Pub));
    s += in.Out.empty() ? std::string("  Output      : (default \xe2\x80\x94 <file>.enc)\n")
                        : Format("  Output      : %s\n", Shown(in.Out));
    s += "  Mode        : direct PEM (no DID resolution, no .meta)\n\n";
    Print(stdout, s);
  }

  auto key = pemio::LoadX25519PublicKey(in.Pub);
  if (!key) {
    Print(stderr, Format("Error loading public key: %s\n", ShownError(key.error())));
    return 1;
  }
  auto input = encryptor::OpenInput(in.File);
  if (!input) {
    Print(stderr, Format("Error reading file: %s\n", ShownError(input.error())));
    return 1;
  }
  auto info = input->Info();
  if (!info) {
    Print(stderr, Format("Error reading file: %s\n", ShownError(info.error())));
    return 1;
  }
  if (static_cast<uint64_t>(info->Size) > crypto::kMaxPlaintext) {
    Print(stderr, Format("Error: %s\n", ShownError(encryptor::FileTooLarge(info->Size))));
    return 1;
  }

  if (auto st = encryptor::CheckOutputPath(outPath); !st) {
    Print(stderr, Format("Error writing output: %s\n", ShownError(st.error())));
    return 1;
  }

  encryptor::Plaintext plaintext{{}, &*input, /*Base64=*/false, {}, *info};
  auto sealed = encryptor::SealToFile(plaintext, *key, outPath);
  if (sealed) {
    if (auto st = encryptor::CheckUnchanged(in.File, *info); !st) {
      Print(stderr, Format("Error reading file: %s\n", ShownError(st.error())));
      return 1;
    }
  }
  if (!sealed) {
    const encryptor::SealError& e = sealed.error();
    switch (e.Where) {
      case encryptor::SealError::Step::Read:
        Print(stderr, Format("Error reading file: %s\n", ShownError(e.Err)));
        break;
      case encryptor::SealError::Step::Write:
        Print(stderr, Format("Error writing output: %s\n", ShownError(e.Err)));
        break;
      case encryptor::SealError::Step::Seal:
        Print(stderr, Format("Error: %s\n", ShownError(e.Err)));
        break;
    }
    return 1;
  }
  if (auto st = sealed->Output.Commit(); !st) {
    Print(stderr, Format("Error writing output: %s\n", ShownError(st.error())));
    return 1;
  }
  Print(stdout, Format("Encrypted: %s (%d bytes)\n", Shown(outPath), sealed->Size));
  return 0;
}

}  // namespace sealwick::encryptcmd
