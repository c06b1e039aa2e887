// SPDX-License-Identifier: Apache-2.0
// Scratch files for tests, benchmarks and tools: a temporary directory that
// removes itself, and whole-file reads and writes that fail loudly.
#pragma once

#include <filesystem>
#include <string>

namespace sealwick::testkit {

// A fresh directory removed (with everything in it) when the value goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Throw std::runtime_error on failure: for fixtures, where a failure ends the test.
void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace sealwick::testkit
