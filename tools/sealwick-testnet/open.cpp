// SPDX-License-Identifier: Apache-2.0
// open: the suite's opener (the decryptor package, as sealwick-decrypt runs
// it) with the recipient's private key; the bundled sidecar is left for
// `verify`. Nothing is written unless the envelope authenticates and the
// bundle is whole; each output is written atomically, and an existing file
// is only replaced with --force.
#include "commands.h"
#include "decryptor/decryptor.h"
#include "fileio/fileio.h"
#include "pemio/pemio.h"
#include "text/format.h"
#include "text/strings.h"
#include "unlock/unlock.h"

namespace sealwick::testnet {

int Open(const std::string& envelopePath, const std::string& keyFile, const std::string& out,
         bool force) {
  using text::EscapeControls;
  using text::Format;
  const pemio::PassphraseSource passphrase =
      unlock::ForRun(Env(std::string(unlock::kPassphraseFileVariable)));
  auto key = pemio::LoadX25519PrivateKey(keyFile, &passphrase);
  if (!key) {
    if (auto text = fileio::ReadAll(keyFile, pemio::kMaxKeyFileSize); !text) {
      PrintError(Format("Error: cannot read %s: %v\n", EscapeControls(keyFile), text.error()));
    } else if (pemio::IsEncryptedKeyFile(*text)) {
      PrintError(
          Format("Error: cannot open the key %s: %v\n", EscapeControls(keyFile), key.error()));
    } else {
      PrintError(Format("Error: %s holds no X25519 private key\n", EscapeControls(keyFile)));
    }
    return kFailed;
  }
  decryptor::Request request;
  request.Envelope = envelopePath;
  request.Key = *key;
  request.KeyName = keyFile;
  request.Out = out;
  request.ScratchDir = fileio::DirName(envelopePath);
  request.Force = force;
  auto opened = decryptor::Open(request);
  if (!opened) {
    PrintError("Error: " + EscapeControls(errors::Text(opened.error()), true) + "\n");
    return kFailed;
  }
  std::string report = Format("Opened %s (%s)\n", EscapeControls(envelopePath),
                              opened->Bundle ? "a bundle" : "a raw file");
  for (const decryptor::Written& o : opened->Outputs)
    report +=
        Format("  %-9s %s (%d bytes)\n", Format("%s:", o.What), EscapeControls(o.Path), o.Size);
  if (opened->Bundle && !opened->Sidecar) report += "  no sidecar in the bundle\n";
  Print(report);
  return kOK;
}

}  // namespace sealwick::testnet
