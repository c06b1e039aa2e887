// SPDX-License-Identifier: Apache-2.0
// What a signing run tells its user besides the per-file lines: the
// settings that weaken what is signed, said once before the first file, and
// what was degraded for one file, said with that file. Nothing is printed
// here; the texts carry no "Warning: " prefix and no file name.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"
#include "signer/signer.h"

namespace sealwick::signer {

// Said once before the first file of a run; noTimestamp: the run asks no
// authority. s.Warnings(), a tsa.mode that is none of the three modes, a
// tsa.timeoutMs over the limit, and each plain-HTTP endpoint.
std::vector<std::string> RunWarnings(const Signer& s, bool noTimestamp);

// For one signed file: why it carries no trusted timestamp when one was
// asked for (every authority failed, or they disagreed), or the authorities
// that failed while others' tokens were attached. Empty when nothing was
// degraded, also when timestamps were switched off on purpose.
std::vector<std::string> FileWarnings(const Signer& s, const SignOptions& options,
                                      const SignResult& result);

}  // namespace sealwick::signer
