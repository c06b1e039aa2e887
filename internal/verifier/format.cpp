// SPDX-License-Identifier: Apache-2.0
// The reports as people and scripts read them. Every name and reason may
// come from outside (a file name, a DID, a member of a hostile sidecar), so
// both forms escape them as the signer escapes file names: in JSON too a
// byte that is not UTF-8 keeps its own escape rather than becoming U+FFFD,
// so that two names never read the same.
#include "text/format.h"

#include "json/json.h"
#include "text/strings.h"
#include "verifier/verifier.h"

namespace sealwick::verifier {
namespace {

const char* marker(Outcome o) {
  switch (o) {
    case Outcome::kOK:
      return "[OK]  ";
    case Outcome::kFailed:
      return "[FAIL]";
    case Outcome::kAbsent:
    case Outcome::kNotCounted:
      return "[--]  ";
  }
  return "";
}

const char* resultName(Outcome o) {
  switch (o) {
    case Outcome::kOK:
      return "ok";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kAbsent:
      return "absent";
    case Outcome::kNotCounted:
      return "not counted";
  }
  return "";
}

}  // namespace

std::string FormatText(const Report& report, bool quiet) {
  const size_t failures = report.Failures();
  if (quiet && failures == 0) return {};
  std::string out = text::Format("%s (%s)\n", text::EscapeControls(report.File),
                                 text::EscapeControls(report.Sidecar));
  for (const Check& c : report.Checks) {
    if (quiet && c.Result != Outcome::kFailed) continue;
    out += text::Format("  %s %s\n", marker(c.Result), text::EscapeControls(c.Text));
  }
  out += failures == 0 ? "  verified\n"
                       : text::Format("  NOT VERIFIED: %d check%s failed\n", failures,
                                      failures == 1 ? "" : "s");
  return out;
}

std::string FormatJSON(const Report& report) {
  std::string out;
  json::Writer w(out, json::kCompactHTML);
  w.BeginObject();
  w.Member("file", text::EscapeControls(report.File));
  w.Member("sidecar", text::EscapeControls(report.Sidecar));
  w.Member("signer", text::EscapeControls(report.Signer));
  w.Member("pinned", report.Pinned);
  w.Member("verified", report.Verified());
  w.Key("checks");
  w.BeginArray();
  for (const Check& c : report.Checks) {
    w.BeginObject();
    w.Member("check", c.Name);
    w.Member("result", resultName(c.Result));
    w.Member("reason", text::EscapeControls(c.Text));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out + "\n";
}

std::string Summary(size_t verified, size_t failed) {
  return text::Format("%d verified, %d failed, %d total\n", verified, failed, verified + failed);
}

}  // namespace sealwick::verifier
