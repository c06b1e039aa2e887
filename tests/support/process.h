// Helpers shared by every test area: temporary directories, the built
// programs, and the official test-vector folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sealwick::testing {

std::filesystem::path TestdataDir();
std::filesystem::path BinDir();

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

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs one of the built programs with the given arguments, standard input
// from /dev/null (or `input` when set), extra environment variables added to
// (or, with an empty value, removed from) the test's own environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::filesystem::path& workdir = {}, const std::string* input = nullptr);

}  // namespace sealwick::testing
