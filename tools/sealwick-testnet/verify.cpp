// SPDX-License-Identifier: Apache-2.0
// verify: the suite's verifier (the verifier package, as sealwick-verify
// runs it) over the arguments, directories walked recursively, under the
// policy of the world's config.json: its authorities trusted, the ones it
// marks required demanded. One line per check; exit 0 only when every file
// verified.
#include <optional>

#include "cache/cache.h"
#include "commands.h"
#include "config/config.h"
#include "http/client.h"
#include "text/format.h"
#include "text/strings.h"
#include "verifier/verifier.h"

namespace sealwick::testnet {

int Verify(const std::vector<std::string>& args) {
  auto targets = verifier::TargetsOf(args, /*recursive=*/true, Env("PWD"));
  if (!targets) {
    PrintError(text::Format("Error: %s\n", text::EscapeControls(errors::Text(targets.error()))));
    return kFailed;
  }
  if (targets->List.empty()) {
    PrintError("Error: no sidecars to verify\n");
    return kFailed;
  }
  const std::string home = config::SealwickDir(Env("SEALWICK_HOME"), Env("HOME"));
  std::optional<config::Config> cfg;
  if (auto loaded = config::Load(config::ConfigPath(home))) cfg = std::move(*loaded);
  const verifier::Verifier v(
      cache::Cache::InHome(home, cache::MaxAgeOf(Env("SEALWICK_CACHE_MAX_AGE"))),
      http::TLSRoots{Env("SSL_CERT_FILE"), Env("SSL_CERT_DIR")},
      verifier::PolicyOf(cfg ? &*cfg : nullptr, {}));
  size_t bad = 0;
  v.VerifyAll(targets->List, 0, [&](size_t, const verifier::Report& report) {
    bad += !report.Verified();
    Print(verifier::FormatText(report));
  });
  if (targets->List.size() > 1) Print(verifier::Summary(targets->List.size() - bad, bad));
  return bad == 0 ? kOK : kFailed;
}

}  // namespace sealwick::testnet
