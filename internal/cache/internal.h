// SPDX-License-Identifier: Apache-2.0
// The snapshot file names, shared by the files of the cache package and not
// part of its interface: <safe key>.<fetch time><suffix>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/rfc3339.h"

namespace sealwick::cache {

// ".did.json" for the kind "did", ".tr.json" for any other.
std::string suffixFor(std::string_view kind);
// The fetch time in file-name form, "20250102T030405Z".
std::string fileTime(const text::Instant& t);
// The fetch time in a snapshot's base name, if the name is safeKey.<time><suffix>.
std::optional<text::Instant> timestampOf(std::string_view base, std::string_view safeKey,
                                         std::string_view suffix);

}  // namespace sealwick::cache
