// SPDX-License-Identifier: Apache-2.0
// Direct mode: the raw file sealed to an X25519 public key from a PEM file,
// without DID resolution, bundle or .meta. Streamed like the DID mode, so
// any file size up to the envelope's limit works in a few megabytes.
#include "encryptor/encrypt.h"
#include "pemio/pemio.h"

namespace sealwick::encryptor {

std::expected<DirectOutputs, SealError> EncryptDirect(const std::string& inputPath,
                                                      const std::string& publicKeyPath,
                                                      const std::string& outputPath) {
  using enum SealError::Step;
  auto fail = [](SealError::Step where, errors::Error err) {
    return std::unexpected(SealError{where, std::move(err)});
  };
  const std::string outPath = EncryptedPath(inputPath, outputPath);
  auto key = pemio::LoadX25519PublicKey(publicKeyPath);
  if (!key) return fail(Key, key.error());
  auto input = OpenInput(inputPath);
  if (!input) return fail(Read, input.error());
  auto info = input->Info();
  if (!info) return fail(Read, info.error());
  if (static_cast<uint64_t>(info->Size) > crypto::kMaxPlaintext) {
    return fail(Seal, FileTooLarge(info->Size));
  }
  if (auto st = CheckOutputPath(outPath); !st) return fail(Write, st.error());

  Plaintext plaintext{{}, &*input, /*Base64=*/false, {}, *info};
  auto sealed = SealToFile(plaintext, *key, outPath);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto st = CheckUnchanged(inputPath, *info); !st) return fail(Read, st.error());
  input->Close();  // --out may name the input
  if (auto st = CommitOutput(sealed->Output); !st) return fail(Write, st.error());
  return DirectOutputs{outPath, sealed->Size};
}

}  // namespace sealwick::encryptor
