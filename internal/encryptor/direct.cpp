// SPDX-License-Identifier: Apache-2.0
// Direct mode: the raw file sealed to an X25519 public key from a PEM file,
// without DID resolution, bundle or .meta. Streamed like the DID mode, so
// any file size up to the envelope's limit works in a few megabytes; "-"
// reads standard input or writes standard output as they come.
#include "encryptor/encrypt.h"
#include "pemio/pemio.h"

namespace sealwick::encryptor {

std::expected<DirectOutputs, SealError> EncryptDirect(const std::string& inputPath,
                                                      const std::string& publicKeyPath,
                                                      const std::string& outputPath) {
  using enum SealError::Step;
  auto fail = [](SealError::Step where, errors::Error err, std::string path = {}) {
    return std::unexpected(SealError{where, std::move(err), std::move(path)});
  };
  const bool fromStream = inputPath == kStandardStream;
  const bool toStream = outputPath == kStandardStream;
  const std::string outPath = EncryptedPath(inputPath, outputPath);
  auto key = pemio::LoadX25519PublicKey(publicKeyPath);
  if (!key) return fail(Key, key.error());
  const std::string inName = NameOf(inputPath, false);
  auto input = OpenInput(inputPath);
  if (!input) return fail(Read, input.error(), inName);
  std::optional<fileio::FileInfo> info;
  if (!fromStream) {
    auto i = input->Info();
    if (!i) return fail(Read, i.error(), inName);
    if (static_cast<uint64_t>(i->Size) > crypto::kMaxPlaintext) {
      return fail(Seal, FileTooLarge(i->Size));
    }
    info = *i;
  }
  Plaintext plaintext{{}, &*input, /*Base64=*/false, {}, info};
  plaintext.Stream = fromStream;
  plaintext.Name = inName;

  if (toStream) {
    auto out = fileio::File::StandardOutput();
    if (!out) return fail(Write, out.error(), NameOf(outputPath, true));
    auto size = SealToStream(plaintext, *key, *out);
    if (!size) return std::unexpected(size.error());
    return DirectOutputs{outPath, *size};
  }
  if (auto st = CheckOutputPath(outPath); !st) return fail(Write, st.error());
  auto sealed = SealToFile(plaintext, *key, outPath);
  if (!sealed) return std::unexpected(sealed.error());
  if (!fromStream) {
    if (auto st = CheckUnchanged(inputPath, *info); !st) return fail(Read, st.error(), inName);
  }
  input->Close();  // --out may name the input
  if (auto st = CommitOutput(sealed->Output); !st) return fail(Write, st.error());
  return DirectOutputs{outPath, sealed->Size};
}

}  // namespace sealwick::encryptor
