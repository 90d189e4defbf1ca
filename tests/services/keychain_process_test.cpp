// The process-wide key store and master key, in child processes: the test switch to the
// in-memory store, a key store that cannot be reached, and a real Secret Service
// (gnome-keyring on a private D-Bus session).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <map>
#include <optional>

#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::services {
namespace {

namespace fs = std::filesystem;
using qm::test::ChildResult;
using qm::test::TempFolder;
using Env = std::map<std::string, std::optional<std::string>>;

// Picks the probe's report out of the child's stderr, in order. The seven characters of "probe: "
// are cut off, so "probe: store ok" becomes "store ok", and lines without the prefix are ignored.
std::vector<std::string> probe_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("probe: ")) out.push_back(l.substr(7));
  return out;
}

// Returns the rest of the first matching line, so a report that repeats a command yields its
// earliest answer. Without a match it returns a readable placeholder, which makes a failed
// comparison name the missing line.
std::string value_after(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.starts_with(prefix)) return l.substr(prefix.size());
  return "<no line starting with " + prefix + ">";
}

// Base environment for the tests that start the probe directly. The mock switch has to be nullopt
// here and not "", because an empty string already turns the in-memory store on.
Env probe_env(const TempFolder& home) {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", std::nullopt},
          {"NO_COLOR", "1"},
          {"SPDLOG_LEVEL", std::nullopt},
          {"QUILLMERE_TEST_MOCK_KEYRING", std::nullopt}};
}

TEST(ProcessKeychain, TheTestSwitchUsesAStoreThatKeepsNothing) {
  TempFolder home;
  Env env = probe_env(home);
  env["QUILLMERE_TEST_MOCK_KEYRING"] = "";  // an empty value switches too
  // No bus listens at this path, so the store and key steps below can succeed only if the switch
  // keeps the child off the real key store.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  // The arguments form one list of commands, each followed by its own operands, and run in a
  // single process. State therefore carries over: the read after store finds value-1, and the read
  // after delete finds nothing.
  auto r = qm::test::run_child({{qm::test::helper_program("services_probe"), "init", (home / "logs").string(), "available", "read", "fresh", "store",
       "fresh", "value-1", "read", "fresh", "delete", "fresh", "read", "fresh", "init-key",
       "available", "key", "encrypt", "hello", (home / "secret").string(), "decrypt",
       (home / "secret").string()}, env});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = probe_lines(r.err);
  std::vector<std::string> head(lines.begin(), lines.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"init ok", "available false", "read none", "store ok",
                                            "read value value-1", "delete ok", "read none",
                                            "init-key done"}));
  // This is the answer from before init-key, as value_after stops at the first match; the later
  // answer is checked by index below.
  EXPECT_EQ(value_after(lines, "available "), "false");
  EXPECT_EQ(lines.at(8), "available true") << "the mock store accepted the minted key";
  EXPECT_EQ(value_after(lines, "decrypt value "), "hello");
  std::string key = value_after(lines, "key ");
  // Also guards the log check further down: without a key line, value_after would return its
  // 28-character placeholder, which no log contains, and that check would pass without testing
  // anything.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_NE(r.out.find("🔐 [keychain] Stored secret for key: master_encryption_key"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("🔐 [crypto] Minted new master encryption key"), std::string::npos);
  // The probe reports the key on stderr, whereas log lines arrive on stdout, so searching r.out
  // alone tells whether logging leaked it.
  EXPECT_EQ(r.out.find(key), std::string::npos) << "a log line showed the key";
  EXPECT_EQ(r.out.find("value-1"), std::string::npos) << "a log line showed a secret";
  EXPECT_EQ(r.out.find("Deleted secret for key: fresh"), std::string::npos)
      << "deleting an entry the store does not hold logs nothing";
}

TEST(ProcessKeychain, AnUnreachableKeyStoreFallsBackToAKeyInMemory) {
  TempFolder home;
  Env env = probe_env(home);
  // Nothing creates no-bus inside the fresh folder, so connecting to it fails.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  env["DISPLAY"] = std::nullopt;
  auto r = qm::test::run_child({{qm::test::helper_program("services_probe"), "init", (home / "logs").string(), "available", "init-key", "available",
       "encrypt", "still works", (home / "secret").string(), "decrypt",
       (home / "secret").string(), "read", "master_encryption_key"}, env});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = probe_lines(r.err);
  ASSERT_EQ(lines.size(), 7u) << r.err;
  EXPECT_EQ(lines[1], "available false");
  // Still false after init-key, although the encrypt and decrypt that follow succeed: available
  // tells whether the key is kept in the key store, not whether a key exists. The round trip works
  // because both commands share one process and its in-memory key.
  EXPECT_EQ(lines[3], "available false");
  EXPECT_EQ(lines[5], "decrypt value still works");
  // Just the fixed prefix is compared, since the reason after it depends on the key store's own
  // error text.
  EXPECT_TRUE(lines[6].starts_with("read err: Failed to retrieve secret: ")) << lines[6];
  EXPECT_NE(r.out.find(" WARN quillmere_desktop_lib::crypto: ⚠️ [crypto] Keychain unavailable, "
                       "API keys will not be persisted securely: Failed to retrieve secret: "),
            std::string::npos)
      << r.out;
}

// Stores, reads back (in a second process) and deletes the master key through libsecret
// against gnome-keyring on a private session bus.
TEST(ProcessKeychain, RealSecretServiceKeepsTheMasterKeyAcrossStarts) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
    if (!qm::test::program_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempFolder root;
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  // The runtime directory must be accessible to its owner alone (mode 0700), and replace sets
  // exactly that whatever the umask left.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::string secret_file = (root / "secret").string();
  std::string logs = (root / "logs").string();
  // With sh -c, the argument after the script becomes $0, which is how the probe's path gets in.
  // The piped password unlocks the keyring without a prompt. Both probe runs share one bus
  // session, so the daemon outlives the first process and can hand the key to the second. The
  // "---" line splits their reports, and exit codes 3 and 4 tell which run failed.
  std::string script =
      "printf %s PASS | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
      "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1\n"
      "\"$0\" init '" + logs + "' available init-key available raw-read master_encryption_key "
      "key encrypt 'kept secret' '" + secret_file + "' || exit 3\n"
      "echo 'probe: ---' >&2\n"
      "\"$0\" init '" + logs + "' init-key available key decrypt '" + secret_file + "' "
      "delete master_encryption_key raw-read master_encryption_key read master_encryption_key "
      "|| exit 4\n";
  // Home and runtime directory point into the temporary root, and the caller's bus address is not
  // passed on, as dbus-run-session supplies the private one.
  Env env = {{"HOME", (root / "home").string()},
             {"XDG_RUNTIME_DIR", (root / "run").string()},
             {"XDG_DATA_HOME", std::nullopt},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
             {"DISPLAY", std::nullopt},
             {"NO_COLOR", "1"},
             {"SPDLOG_LEVEL", std::nullopt},
             {"QUILLMERE_TEST_MOCK_KEYRING", std::nullopt}};
  ChildResult r =
      qm::test::run_child({{"dbus-run-session", "--", "sh", "-c", script, qm::test::helper_program("services_probe")}, env});
  auto lines = probe_lines(r.err);
  // Has to come before the status check: with no report at all, the probe never got going and the
  // machine is the likely cause. Once one line exists, a bad status counts as a real failure.
  if (lines.empty())
    GTEST_SKIP() << "no D-Bus session with a Secret Service could be started here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;

  auto sep = std::find(lines.begin(), lines.end(), "---");
  // Also makes sep + 1 below valid, which it would not be if sep were the end.
  ASSERT_NE(sep, lines.end()) << r.err;
  std::vector<std::string> first(lines.begin(), sep), second(sep + 1, lines.end());
  // One line per command, in script order: init, available, init-key, available, raw-read, key,
  // encrypt. The indexes below rely on this order.
  ASSERT_EQ(first.size(), 7u) << r.err;
  EXPECT_EQ(first[1], "available false") << "nothing is known before the key is loaded";
  EXPECT_EQ(first[3], "available true") << r.err;
  std::string key = value_after(first, "key ");
  ASSERT_EQ(key.size(), 44u) << r.err;
  EXPECT_EQ(first[4], "raw-read value " + key) << "the Secret Service holds the minted key";
  EXPECT_EQ(first[6], "encrypt ok");

  // Order here: init, init-key, available, key, decrypt, delete, raw-read, read.
  ASSERT_EQ(second.size(), 8u) << r.err;
  EXPECT_EQ(second[2], "available true");
  EXPECT_EQ(second[3], "key " + key) << "the second start reads the stored key back";
  // The file was encrypted by the first process, so decrypting it shows that the stored key works
  // and not merely that it prints the same.
  EXPECT_EQ(second[4], "decrypt value kept secret");
  EXPECT_EQ(second[5], "delete ok");
  EXPECT_EQ(second[6], "raw-read none") << "the entry is gone from the Secret Service";
  EXPECT_EQ(second[7], "read none");

  // One key was minted, by the first start only; the key itself never reached a log line.
  size_t minted = r.out.find("Minted new master encryption key");
  // Needed before the second search: npos + 1 wraps to 0 and would search from the start again.
  ASSERT_NE(minted, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Minted new master encryption key", minted + 1), std::string::npos);
  EXPECT_NE(r.out.find("🔐 [keychain] Deleted secret for key: master_encryption_key"),
            std::string::npos);
  EXPECT_EQ(r.out.find(key), std::string::npos);
}

}  // namespace
}  // namespace qm::services
