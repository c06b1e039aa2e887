// SPDX-License-Identifier: Apache-2.0
// Scoped changes to the test process's environment, undone in reverse order
// when the value goes: for tests of the programs' entry points only, whose
// children inherit them (the library takes such values as parameters and is
// tested with its own). Set them before starting threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sealwick::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets name to value, or removes it when value is nullopt.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Another change, undone before the earlier ones.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace sealwick::testing
