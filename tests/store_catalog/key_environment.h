#pragma once
// The master key of the test process. Normally the in-memory stand-in key store serves it, so
// the key store counts as available. A test that needs the key store to be unavailable runs
// in a child copy of this binary (run_without_keychain) whose key store cannot be reached.

#include <string>

namespace qm::catalog::test {

// True inside the child run where the key store is unavailable.
bool keychain_down_run();

// Runs the tests matching `gtest_filter` in a child process without a reachable key store;
// returns the child's exit status (0 when its tests passed) and its output in `output`.
int run_without_keychain(const std::string& gtest_filter, std::string& output);

}  // namespace qm::catalog::test
