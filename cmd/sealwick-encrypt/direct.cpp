// SPDX-License-Identifier: Apache-2.0
// Direct mode's printing: the verbose report of its inputs, then the
// library's direct step, its failure worded by the step that failed.
#include "encryptor/encrypt.h"
#include "encryptor/seal.h"
#include "modes.h"
#include "text/format.h"

namespace sealwick::encryptcmd {

// Seals in.File to the key in in.Pub and returns the process's exit code, 0 or 1. With "-" as
// in.Out, main must have called SetReport(stderr) first, or this text would mix with the envelope.
int RunDirect(const Inputs& in) {
  using text::Format;
  if (in.Verbose) {
    PrintBanner();
    std::string s = "[inputs]\n";
    s += in.File == encryptor::kStandardStream
             ? std::string("  Document    : standard input\n")
             : Format("  Document    : %s%s\n", Shown(in.File), SizeNote(in.File));
    s += Format("  Public key  : %s%s\n", Shown(in.Pub), SizeNote(in.Pub));
    s += in.Out.empty() ? std::string("  Output      : (default \xe2\x80\x94 <file>.enc)\n")
                        : Format("  Output      : %s\n", Shown(encryptor::NameOf(in.Out, true)));
    s += "  Mode        : direct PEM (no DID resolution, no .meta)\n\n";
    Print(Report(), s);
  }

  auto sealed = encryptor::EncryptDirect(in.File, in.Pub, in.Out);
  if (!sealed) {
    const encryptor::SealError& e = sealed.error();
    // Straight to stderr, not Report(), so a failure shows even when standard output is
    // redirected.
    Print(stderr,
          Format("%s: %s\n", encryptor::WordsFor(e.Where).Lead, ShownError(encryptor::Cause(e))));
    return 1;
  }
  // The path comes from the result, since in.Out is empty when the default was used.
  Print(Report(), Format("Encrypted: %s (%d bytes)\n",
                         Shown(encryptor::NameOf(sealed->EncryptedPath, true)), sealed->Size));
  return 0;
}

}  // namespace sealwick::encryptcmd
