#pragma once
// Sets or removes one environment variable for a scope and puts the old value back after it.
// The environment is the process's: tests that use this do not run threads that read it.

#include <optional>
#include <string>

namespace qm::test {

class EnvGuard {
 public:
  // A value of nullopt removes the variable for the scope.
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qm::test
