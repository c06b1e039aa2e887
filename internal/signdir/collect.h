// SPDX-License-Identifier: Apache-2.0
// Which files of a directory the batch signer signs. Sidecars, key material
// and byte-code never are (a Filter's skipped extensions, which --exclude
// extends); hidden files never are; in recursive mode hidden directories and
// tool or version-control folders (skipDirectories) are not entered. Paths are
// byte strings: names that are not UTF-8 pass through untouched.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "fileio/fileio.h"

namespace sealwick::signdir {

// Directory names (matched exactly) never entered in recursive mode.
extern const std::set<std::string, std::less<>> skipDirectories;

// The file names a run signs.
class Filter {
 public:
  // Skips sidecars, key material and byte-code.
  Filter();

  // Adds one --exclude value to the skipped extensions: a leading "." is
  // supplied when missing, and the value is lower-cased.
  void addExclude(std::string_view value);

  // Whether a file of this name is signed: not hidden, and its extension
  // (from the last ".", letter case ignored) is not skipped.
  bool shouldSign(std::string_view name) const;

  // Lower-case extensions with their leading dot.
  const std::set<std::string, std::less<>>& skipExtensions() const { return skipExtensions_; }

 private:
  std::set<std::string, std::less<>> skipExtensions_;
};

struct Collected {
  // The files to sign, sorted by byte order of the whole path (FileAt's
  // Path), each named through a handle on the directory it was listed in, so
  // that reading it and writing its sidecar stay in the tree that was
  // listed even when a directory is renamed or replaced by a link meanwhile.
  // A directory stays open only while files to sign are named through it.
  std::vector<fileio::FileAt> Files;
  // Subdirectories (recursive mode) that could not be read, or not to the
  // end, with the reason, sorted by path: their files are missing from Files.
  std::vector<std::pair<std::string, errors::Error>> Unreadable;
};

// The files to sign under dir (an absolute, clean path; a link there is
// followed). Fails when dir itself can't be read; unreadable subdirectories
// are left out and named, entries that can't be examined are left out;
// links to directories are never entered below dir (a link is a file to
// sign, like any other entry that is not a directory).
errors::Result<Collected> collectFiles(const std::string& dir, bool recursive,
                                       const Filter& filter = Filter());

// path made absolute and clean (no "." or ".." parts, no doubled or trailing
// separator); the empty path is the working directory. pwd: the shell's name
// for the working directory ($PWD, may be empty), used while it still names
// that directory.
errors::Result<std::string> absolutePath(std::string_view path, std::string_view pwd);

// path relative to dir, for a path inside dir.
std::string relativePath(std::string_view dir, std::string_view path);

}  // namespace sealwick::signdir
