// SPDX-License-Identifier: Apache-2.0
// Verbose mode: a sectioned report around the pipeline (inputs, sender, the
// pipeline's own progress, outputs, the .meta read back, result).
#include <cstdio>

#include "config/config.h"
#include "console/console.h"
#include "encryptor/bundle.h"
#include "encryptor/encrypt.h"
#include "encryptor/recipient.h"
#include "fileio/fileio.h"
#include "json/json.h"
#include "modes.h"
#include "text/format.h"

namespace sealwick::encryptcmd {
namespace {

using text::Format;

// Labels the form of the recipient for the report and refuses nothing. The did:web: prefix is
// tested before '@', so a DID that happens to contain '@' is still shown as a DID. For example,
// did:web:x#k1 gives "DID with key fragment", a name with '@' and no prefix gives the e-mail form,
// and a bare word gives "unknown".
std::string classifyRecipient(const std::string& r) {
  if (r.starts_with("did:web:")) {
    return r.find('#') != std::string::npos ? "DID with key fragment"
                                            : "DID (key will be selected from DID document)";
  }
  if (r.find('@') == std::string::npos) return "unknown";
  return "email \xe2\x86\x92 did:web:{domain}";
}

std::string inputsSection(const Inputs& in) {
  std::string s = "[inputs]\n";
  // Standard input has no path to show or size, so the name given for it is printed and SizeNote
  // is left out.
  if (in.File == encryptor::kStandardStream) {
    s += Format("  Document    : standard input, named %s\n", Shown(in.Name));
  } else {
    s += Format("  Document    : %s%s\n", Shown(in.File), SizeNote(in.File));
  }
  if (!in.Recipient.empty()) {
    s += Format("  Recipient   : %s\n", Shown(in.Recipient));
    s += Format("  Form        : %s\n", classifyRecipient(in.Recipient));
  } else {
    // Plain and verbose modes have no prompt for a recipient; the pipeline
    // reports the missing one.
    s += "  Recipient   : (none given)\n";
  }
  if (!in.Key.empty()) s += Format("  Preselect   : #%s\n", Shown(in.Key));
  s += in.Profile.empty() ? std::string("  Profile     : (active profile)\n")
                          : Format("  Profile     : %s\n", Shown(in.Profile));
  // An output path passes through NameOf before Shown; the default is described in words, as no
  // path has been chosen yet.
  s += in.Out.empty() ? std::string("  Output      : (default \xe2\x80\x94 <file>.enc)\n")
                      : Format("  Output      : %s\n", Shown(encryptor::NameOf(in.Out, true)));
  s += "  Mode        : DID-based (resolves recipient DID document)\n\n";
  return s;
}

// Loads the configuration for display only. A config or profile that can't be loaded becomes text
// in the section, and the run goes on: Encrypt is given the same profile name and has its own say
// on it.
std::string senderSection(const std::string& profileName, const std::string& home) {
  const std::string path = config::ConfigPath(home);
  auto cfg = config::Load(path);
  if (!cfg) return Format("[sender]\n  (could not load config.json at %s)\n\n", Shown(path));
  auto profile = config::LoadProfile(*cfg, profileName);
  if (!profile) return Format("[sender]\n  (could not load profile: %v)\n\n", profile.error());
  const config::Profile& p = **profile;
  std::string s = "[sender]\n";
  // An empty name means the active profile, so the name printed is the one config.json marks
  // active.
  s +=
      Format("  Profile     : %s\n", Shown(profileName.empty() ? cfg->ActiveProfile : profileName));
  s += Format("  DID         : %s\n", Shown(p.DID));
  if (!p.EncryptKeyID.empty()) s += Format("  Encrypt key : #%s\n", Shown(p.EncryptKeyID));
  if (!p.EncryptKeyPath.empty()) s += Format("  Key path    : %s\n", Shown(p.EncryptKeyPath));
  // This heading closes the sender section so that what the pipeline prints next falls under it.
  s += "\n[encryption]\n";
  return s;
}

std::string metaSection(const std::string& metaPath) {
  // The record just written is a few hundred bytes.
  constexpr size_t kMaxMeta = 1 << 20;
  // The read is capped at 1 << 20 = 1,048,576 bytes.
  auto text = fileio::ReadAll(metaPath, kMaxMeta);
  // A failed read is turned into a failed Result of the same type as a failed decode, so the one
  // test below covers both and prints whichever error arose.
  errors::Result<encryptor::Meta> meta =
      text ? json::Decode<encryptor::Meta>(*text) : errors::Fail(text.error());
  // The encryption has already succeeded here, so a .meta that can't be read back costs only this
  // section; RunVerbose still returns 0.
  if (!meta) return Format("[warn] could not re-parse .meta for detail: %v\n\n", meta.error());
  const encryptor::Meta& m = *meta;
  std::string s = "[.meta]\n";
  s += Format("  Version        : %s\n", m.Version);
  s += Format("  Algorithm      : %s\n", m.Algorithm);
  s += Format("  Sender         : %s\n", Shown(m.Sender));
  if (!m.SenderKeyID.empty()) s += Format("  Sender key     : #%s\n", Shown(m.SenderKeyID));
  s += Format("  Recipient      : %s\n", Shown(m.Recipient));
  s += Format("  Recipient key  : #%s\n", encryptor::Printable(m.RecipientKeyID));
  if (!m.RecipientEmail.empty()) s += Format("  Recipient email: %s\n", Shown(m.RecipientEmail));
  s += Format("  Timestamp      : %s\n", m.Timestamp);
  s += Format("  Original file  : %s\n", Shown(m.OriginalFile));
  s += Format("  Has signature  : %v\n", m.HasSignature);
  s += "\n";
  return s;
}

}  // namespace

// Prints what is known before the run, calls Encrypt, then reports either the error (exit code 1)
// or the paths it returned (exit code 0). The helpers above only build strings; printing is done
// here, which keeps the sections in order around the pipeline's own output.
int RunVerbose(const Inputs& in) {
  PrintBanner();
  Print(Report(), inputsSection(in));
  Print(Report(), senderSection(in.Profile, in.Env.Home));
  // Pushes the opening sections out before Encrypt starts, so that buffered report text can't
  // appear after what is written to standard error meanwhile.
  std::fflush(Report());
  // Handed to ModeOptions before the run and read by PrintKeyHint after a failure, so it has to
  // live across the Encrypt call.
  std::vector<std::string> offered;
  // With standard error redirected, the progress line gets a null stream instead of the terminal.
  console::ProgressLine progress(console::IsTerminal(stderr) ? stderr : nullptr);
  encryptor::Options options = ModeOptions(in, offered, progress);
  auto result = encryptor::Encrypt(in.File, in.Recipient, in.Key, in.Out, in.Profile, options);
  // Cleared before the error, the warnings or the output section is printed, as those would
  // otherwise run into the progress line.
  progress.Clear();
  std::fflush(Report());
  if (!result) {
    Print(stderr, Format("Error: %s\n", ShownError(result.error())));
    PrintKeyHint(offered);
    return 1;
  }
  PrintWarnings(result->Warnings);
  const std::string& enc = result->EncryptedPath;
  const std::string& meta = result->MetadataPath;
  // An empty metadata path marks a run whose result went to standard output: there is no file to
  // measure and no .meta to read back, so a shorter report ends here.
  if (meta.empty()) {
    Print(Report(), Format("\n[output]\n  Encrypted   : standard output\n  Metadata    : (none)\n\n"
                           "[result]\n  Source      : %s\n\nOK\n",
                           Shown(encryptor::NameOf(in.File, false))));
    return 0;
  }
  std::string s = "\n[output]\n";
  s += Format("  Encrypted   : %s%s\n", Shown(enc), SizeNote(enc));
  s += Format("  Metadata    : %s%s\n", Shown(meta), SizeNote(meta));
  s += "\n";
  s += metaSection(meta);
  s += "[result]\n";
  s += Format("  Source      : %s\n", Shown(in.File));
  s += Format("  Encrypted   : %s\n", Shown(enc));
  s += Format("  Metadata    : %s\n", Shown(meta));
  s += "\n";
  s += Format("OK \xe2\x80\x94 decrypt with: sealwick-decrypt %s\n", Shown(enc));
  Print(Report(), s);
  return 0;
}

}  // namespace sealwick::encryptcmd
