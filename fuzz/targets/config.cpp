// SPDX-License-Identifier: Apache-2.0
// config.json as the user's disk has it, files from before identities
// existed included (Load converts them in memory). Whatever loads answers
// every question the programs ask of it without failing, and written back
// in the file's format it loads to the same configuration.
#include "config/config.h"

#include "config/env.h"
#include "config/tsa.h"
#include "harness.h"
#include "json/json.h"
#include "timestamp/timestamp.h"

using namespace sealwick;

namespace {

void questions(const config::Config& cfg) {
  std::vector<std::string> names = {"", cfg.ActiveProfile, "nobody@example.com"};
  for (const auto& [name, profile] : cfg.Profiles) {
    names.push_back(name);
    if (profile) names.push_back(profile->KeyID);
  }
  for (const auto& [address, profile] : cfg.EmailMap) names.push_back(address);
  for (const std::string& name : names) {
    if (auto p = config::LoadProfile(cfg, name)) {
      fuzz::Check(*p != nullptr, "LoadProfile gave no profile");
    }
    (void)config::IdentityFor(cfg, name);
  }
  (void)config::ActiveIdentity(cfg);
  for (const std::string& id : config::IdentityIDs(&cfg)) {
    fuzz::Check(cfg.Identities && cfg.Identities->contains(id), "identity id not in the file");
  }

  const auto authorities = config::TSAAuthorities(&cfg);
  fuzz::Check(!authorities.empty(), "no timestamp authority");
  for (const auto& a : authorities) fuzz::Check(!a.Endpoint.empty(), "authority without endpoint");
  const auto policy = timestamp::PolicyOf(&cfg);
  fuzz::Check(policy.Mode == "off" || policy.Mode == "best-effort" || policy.Mode == "required",
              "unknown mode " + policy.Mode);
  fuzz::Check(policy.Timeout.count() > 0 && policy.MaxDrift.count() > 0, "bound not positive");
  (void)config::RecordedEnvironment(&cfg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = config::Load(fuzz::WriteScratch(fuzz::AsText(data, size)));
  if (!cfg) {
    fuzz::Check(!errors::Text(cfg.error()).empty(), "empty error");
    return 0;
  }
  questions(*cfg);

  const std::string written = json::Encode(*cfg, json::kIndented);
  auto again = config::Load(fuzz::WriteScratch(written));
  if (!again) fuzz::Fail("written config.json does not load", errors::Text(again.error()));
  fuzz::CheckEqual(json::Encode(*again, json::kIndented), written, "config.json written twice");
  return 0;
}
