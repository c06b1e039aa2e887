// Scoped changes to the test process's environment, undone in reverse order
// when the value goes. Set them before starting threads that read the
// environment; the code under test reads variables on each call.
#pragma once

#include <optional>
#include <string>

namespace sealwick::testing {

class ScopedEnv {
 public:
  // Sets name to value, or removes it when value is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace sealwick::testing
