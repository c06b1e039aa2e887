// SPDX-License-Identifier: Apache-2.0
// Signing the files of a run, the one path every file takes: hashed and
// signed, its trusted timestamps settled, its sidecar written beside it.
// With several files in flight each goes through the same steps in the same
// order (its sidecar is written only after its own timestamps are settled),
// but while one file waits for
// the timestamp authorities or the disk, others are hashed and signed. The
// outcomes are handed back on the calling thread in list order, so a caller
// that prints one line per file prints exactly what signing the files one
// after another would have printed.
//
// Bounds: at most `filesInFlight` files are between hashing and their
// sidecar, CPU work (hashing, signing) runs on at most as many threads as
// there are cores, requests to each authority are bounded by the signer's
// timestamp settings, and outcomes wait for the caller in a window of a
// fixed size, so memory does not grow with the number of files.
//
// Sidecars that replace an existing one are committed in groups: flushed and
// renamed by several threads at once, their directories flushed once per
// group (fileio::CommitAll); a new sidecar takes its name at once, as alone.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "signer/signer.h"

namespace sealwick::signer {

// The environment variable that sets the number of files in flight.
inline constexpr std::string_view kFilesInFlightVariable = "SEALWICK_SIGN_JOBS";
// More files in flight gain nothing (authorities take kRequestsPerAuthority
// requests each at a time) and cost threads and open files.
inline constexpr size_t kMaxFilesInFlight = 64;

// The number a SEALWICK_SIGN_JOBS value asks for: a positive decimal
// integer, at most kMaxFilesInFlight (larger ones are cut to it); nothing
// for anything else, which leaves the default.
std::optional<size_t> ParseFilesInFlight(std::string_view text);

// Files in flight when nothing else is asked for: the number of cores when
// no authority will be asked, else enough to keep every authority's places
// busy while other files are signed (twice kRequestsPerAuthority).
size_t DefaultFilesInFlight(const Signer& signer, const SignOptions& options);

// Receives the outcome of the file at index.
using ReportFunc = std::function<void(size_t index, const errors::Result<SignResult>& result)>;

// Signs every file and calls report once per file, in list order, on the
// calling thread. Files named through their directories' handles (as
// signdir::collectFiles gives them) are read, and their sidecars written, in
// the directory that was listed; a FileAt::OfPath names a path as it
// stands. filesInFlight 1 (or 0) signs the files strictly one after another
// on the calling thread.
void SignAll(const Signer& signer, std::span<const fileio::FileAt> files,
             const SignOptions& options, size_t filesInFlight, const ReportFunc& report);

}  // namespace sealwick::signer
