// SPDX-License-Identifier: Apache-2.0
// What the portable file (fileio.cpp) gives both systems' files.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace sealwick::fileio {

// A hidden name beside path for its temporary file: ".<name>.tmp-XXXXXXXX",
// the name cut to keep the whole within the usual 255-byte limit whenever
// the target's own name fits.
std::string TempNameFor(std::string_view path, std::mt19937_64& rng);

}  // namespace sealwick::fileio
