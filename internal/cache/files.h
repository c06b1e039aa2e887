// The file-system calls of the snapshot cache, one small function each, so
// that the cache logic reads as logic and the platform sits in one place.
// Failures are plain errors worded "<operation> <path>: <reason>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::cache {

// Creates dir and its missing parents, owner-only (0700).
errors::Status makeDirs(const std::string& dir);

// Names of the entries of dir that are not directories; empty when dir
// cannot be listed.
std::vector<std::string> listFiles(const std::string& dir);

// Writes data to a new file named prefix plus a random part in dir, flushed
// to disk and closed; returns its path. Nothing is left behind on failure.
errors::Result<std::string> writeTemp(const std::string& dir, std::string_view prefix,
                                      std::string_view data);

// Moves from to to in one step, replacing to.
errors::Status renameFile(const std::string& from, const std::string& to);

// Best effort; errors are ignored by every caller.
void removeFile(const std::string& path);

errors::Result<std::string> readFile(const std::string& path);

// Whether the error says the file is not there (any more).
bool isNotExist(const errors::Error& err);

std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace sealwick::cache
