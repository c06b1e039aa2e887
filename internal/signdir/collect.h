// Which files of a directory the batch signer signs. Sidecars, key material
// and byte-code never are (skipExtensions, which --exclude extends once at
// start-up); hidden files never are; in recursive mode hidden directories and
// tool or version-control folders (skipDirectories) are not entered. Paths are
// byte strings: names that are not UTF-8 pass through untouched.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::signdir {

// Lower-case extensions with their leading dot. Process-wide: extended from
// the --exclude values before files are collected.
extern std::set<std::string, std::less<>> skipExtensions;

// Directory names (matched exactly) never entered in recursive mode.
extern const std::set<std::string, std::less<>> skipDirectories;

// Adds one --exclude value to skipExtensions: a leading "." is supplied when
// missing, and the value is lower-cased.
void addExclude(std::string_view value);

// Whether a file of this name is signed.
bool shouldSign(std::string_view name);

// The files to sign under dir (an absolute, clean path), sorted by byte
// order of the whole path. Unreadable directories and entries are left out;
// links are never followed below dir.
std::vector<std::string> collectFiles(const std::string& dir, bool recursive);

// path made absolute and clean (no "." or ".." parts, no doubled or trailing
// separator); the empty path is the working directory.
errors::Result<std::string> absolutePath(std::string_view path);

// path relative to dir, for a path inside dir.
std::string relativePath(std::string_view dir, std::string_view path);

}  // namespace sealwick::signdir
