// Scoped changes to the test process's environment, undone in reverse order
// when the value goes. Set them before starting threads that read the
// environment; the code under test reads variables on each call.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sealwick::testkit {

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

}  // namespace sealwick::testkit
