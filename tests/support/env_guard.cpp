/*
 * Changes one environment variable on construction and restores it on destruction, both through
 * put(); nullopt means unset, so an absent variable ends absent, not empty.
 */
#include "tests/support/env_guard.h"

#include <stdlib.h>

namespace qm::test {

namespace {
void put(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  put(name_, value);
}

EnvGuard::~EnvGuard() { put(name_, old_); }

}  // namespace qm::test
