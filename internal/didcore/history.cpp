// SPDX-License-Identifier: Apache-2.0
// Key validity in time. The rules are deliberately asymmetric: a current
// method is trusted unless it is provably too new, while a history entry is
// only trusted inside a window it states explicitly, since a retired key
// without an end date says nothing about when it stopped being safe.
#include "didcore/history.h"

namespace sealwick::didcore {

const VerificationMethod* FindKeyForTimestamp(const DIDDocument& doc, std::string_view fragment,
                                              std::string_view time) {
  auto at = text::ParseRFC3339(time);

  if (doc.VerificationMethod) {
    for (const VerificationMethod& vm : *doc.VerificationMethod) {
      if (Fragment(vm.ID) != fragment) continue;
      if (at && !vm.Created.empty()) {
        auto created = text::ParseRFC3339(vm.Created);
        // Not valid yet: only the history can answer.
        if (created && *at < *created) break;
      }
      return &vm;
    }
  }
  if (!at || !doc.KeyHistory) return nullptr;

  static const text::Instant floor = *text::ParseRFC3339(kHistoryFloor);
  for (const VerificationMethod& vm : *doc.KeyHistory) {
    if (Fragment(vm.ID) != fragment) continue;
    auto until = text::ParseRFC3339(vm.Deactivated);
    if (!until) continue;
    text::Instant from = floor;
    if (!vm.Created.empty()) {
      if (auto created = text::ParseRFC3339(vm.Created)) from = *created;
    }
    if (from <= *at && *at < *until) return &vm;
  }
  return nullptr;
}

}  // namespace sealwick::didcore
