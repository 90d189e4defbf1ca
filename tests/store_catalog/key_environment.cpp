/*
 * Prepares the encryption key before any test runs, and can rerun chosen tests in a child copy of
 * the same binary whose key store is out of reach. An environment flag ties the two together: the
 * parent sets it for the child, and the child's own set-up then leaves the mock key store off. The
 * child's output and error streams share one pipe, which the parent reads to its end before it
 * collects the exit status.
 */
#include "tests/store_catalog/key_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "src/services/master_key.h"

extern char** environ;

namespace qm::catalog::test {

namespace {
constexpr const char* kChildFlag = "QM_CATALOG_TEST_NO_KEYCHAIN";

class KeyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!keychain_down_run()) setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    qm::services::init_encryption_key();
  }
};

// Registered while statics are initialised, before main runs the tests; googletest takes ownership
// of the object.
[[maybe_unused]] auto* const registered =
    ::testing::AddGlobalTestEnvironment(new KeyEnvironment);
}  // namespace

bool keychain_down_run() { return std::getenv(kChildFlag) != nullptr; }

int run_without_keychain(const std::string& gtest_filter, std::string& output) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtest_filter;
  // These point into exe and filter, which must therefore outlive the spawn; the null ends the
  // list.
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};

  // The child's environment: ours without the stand-in store, with a session bus that does
  // not exist, so the real key store cannot be reached.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (kv.rfind("QUILLMERE_TEST_MOCK_KEYRING=", 0) == 0) continue;
    if (kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    env.push_back(kv);
  }
  env.push_back(std::string(kChildFlag) + "=1");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qm-no-bus");
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, since a growing vector may move its strings.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the output.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qm::catalog::test
