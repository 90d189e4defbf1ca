// Creating a group, unlocking with the passphrase under the attempt limit, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/sync/key_state.h"
#include "src/sync/membership.h"
#include "src/sync/settings.h"
#include "tests/sync_src/device.h"

namespace qm::sync {
namespace {

namespace sc = qm::sync_crypto;

using test::SyncDevice;
using test::test_key_state;
using K = sc::ErrorKind;

// One object for the whole process, so that a header published from it and a later comparison of
// key or slot mean the same group, and the derivation runs just once.
const sc::SyncCryptoState& group() {
  static const sc::SyncCryptoState k = test_key_state("the group passphrase");
  return k;
}

// A fixed clock handed to the unlock calls, so that the edges of the attempt window can be tested
// to the second without waiting.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(SyncMembership, BootstrapWritesOnlyTheKeyState) {
  SyncDevice d;
  const auto container = d.make_container();
  // Whitespace alone trims to nothing and is refused before a key file is written.
  auto blank = bootstrap_sync_group(d.paths.app_data_dir, " \t\n ", test::kTestCosts);
  ASSERT_FALSE(blank);
  ASSERT_TRUE(blank.error().is(K::InvalidPassphrase));
  EXPECT_EQ(blank.error().message(), "invalid sync passphrase: must not be empty");
  EXPECT_FALSE(std::filesystem::exists(d.key_file()));

  auto made = bootstrap_sync_group(d.paths.app_data_dir, "  a fine passphrase  ", test::kTestCosts);
  ASSERT_TRUE(made) << made.error().full();
  EXPECT_TRUE(std::filesystem::exists(d.key_file()));
  // The container exists, so the absent snapshot means that creating a group does not publish, not
  // that there was nowhere to write.
  EXPECT_FALSE(std::filesystem::exists(container / "snapshot.db.enc"));
  EXPECT_FALSE(std::filesystem::exists(d.settings_file()));
  // The trimmed passphrase is the one the slot opens with.
  EXPECT_EQ(sc::unwrap_content_key(*made->slot, "a fine passphrase").value(), made->content_key);
}

TEST(SyncMembership, UnlockRecoversTheKeyAndResetsTheCount) {
  SyncDevice d;
  d.publish_header(group());
  // The window began 10 s before kNow and is still open, so the wrong guess raises the count from
  // 3 to 4. That is one below the limit of 5, and the right passphrase is still tried afterwards.
  d.write_settings(R"({"enabled": true, "needs_unlock": true, "unlock_attempts": 3, "unlock_window_start": 1799999990})");
  auto wrong = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "not it", kNow);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(K::WrongPassphrase));
  EXPECT_EQ(load_sync_settings(d.paths.app_data_dir).unlock_attempts, 4u);

  auto ok = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "\t the group passphrase ", kNow);
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->content_key, group().content_key);
  EXPECT_EQ(ok->slot, group().slot);
  // Success clears the latch, the count and the window start together, but leaves enabled as it
  // was.
  const SyncSettings s = load_sync_settings(d.paths.app_data_dir);
  EXPECT_FALSE(s.needs_unlock);
  EXPECT_EQ(s.unlock_attempts, 0u);
  EXPECT_EQ(s.unlock_window_start, 0);
  EXPECT_TRUE(s.enabled);
  // The test saved no key state itself, so a ready load shows that the unlock did, and that the
  // cleared latch no longer hides it.
  EXPECT_TRUE(std::holds_alternative<KeyStateReady>(load_crypto_state(d.paths.app_data_dir, d.container(), s)));
}

// The window's arithmetic, one row per case of the attempt rules.
struct WindowCase {
  // Used as the suffix of the generated test name, so it must be unique and hold letters and
  // digits only.
  const char* name;
  // The first pair is stored before one wrong attempt at kNow, the second pair is what must be
  // stored after it.
  std::uint32_t attempts;
  std::int64_t window_start;
  std::uint32_t attempts_after;
  std::int64_t window_after;
};

class UnlockWindow : public ::testing::TestWithParam<WindowCase> {};

// Within an open window a failure adds one and keeps the start: count 1 from kNow - 100 becomes 2,
// still from kNow - 100. Otherwise the count restarts at 1 with the window beginning at kNow.
TEST_P(UnlockWindow, CountsAFailure) {
  const auto& c = GetParam();
  SyncDevice d;
  d.publish_header(group());
  SyncSettings s;
  s.unlock_attempts = c.attempts;
  s.unlock_window_start = c.window_start;
  ASSERT_TRUE(save_sync_settings(d.paths.app_data_dir, s));
  ASSERT_FALSE(unlock_with_passphrase(d.paths.app_data_dir, d.container(), "wrong", kNow));
  const SyncSettings after = load_sync_settings(d.paths.app_data_dir);
  EXPECT_EQ(after.unlock_attempts, c.attempts_after);
  EXPECT_EQ(after.unlock_window_start, c.window_after);
}

// A window is over when its age reaches exactly 600 s, and then even a count of 5 no longer locks.
// With a count of 0 the stored start is ignored, however recent.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockWindow,
    ::testing::Values(WindowCase{"First", 0, 0, 1, kNow}, WindowCase{"SecondInWindow", 1, kNow - 100, 2, kNow - 100},
                      WindowCase{"ZeroWithRecentStartStartsNow", 0, kNow - 100, 1, kNow},
                      WindowCase{"WindowOverRestarts", 3, kNow - 600, 1, kNow},
                      WindowCase{"LockedWindowOverRestarts", 5, kNow - 601, 1, kNow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncMembership, LockoutTextSecondsAndWhatIsNotCounted) {
  SyncDevice d;
  d.publish_header(group());
  // Five failures at the same instant open the window at kNow and reach the limit, so the lock
  // lasts until kNow + 600.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(unlock_with_passphrase(d.paths.app_data_dir, d.container(), "wrong", kNow));
  auto lockout = check_unlock_lockout(d.paths.app_data_dir, kNow + 10);
  EXPECT_TRUE(lockout.locked);
  EXPECT_EQ(lockout.remaining_secs, 590);

  for (auto [at, text] : {std::pair{kNow + 10, "590 seconds"}, std::pair{kNow + 599, "1 seconds"}}) {
    // Even the right passphrase is refused while locked, and the refusal is not counted.
    auto r = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "the group passphrase", at);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), std::string("Too many wrong passphrase attempts — try again in ") + text);
    // The code is "failed" and not "wrongPassphrase", because a locked device never tried the
    // passphrase.
    auto code = sync_command_error_from_unlock(r.error());
    EXPECT_EQ(code.code, "failed");
    EXPECT_EQ(code.message, std::string("Unlock failed: Too many wrong passphrase attempts — try again in ") + text);
  }
  EXPECT_EQ(load_sync_settings(d.paths.app_data_dir).unlock_attempts, 5u);
  // A clock set back before the window: locked, with more than the window left.
  EXPECT_GT(check_unlock_lockout(d.paths.app_data_dir, kNow - 50).remaining_secs, 600);
  // The end is exclusive: at exactly 600 s the lock is gone, and the next line unlocks at that
  // same second.
  EXPECT_FALSE(check_unlock_lockout(d.paths.app_data_dir, kNow + 600).locked);
  EXPECT_TRUE(unlock_with_passphrase(d.paths.app_data_dir, d.container(), "the group passphrase", kNow + 600));
}

TEST(SyncMembership, MissingArtifactIsNotAnAttempt) {
  SyncDevice d;
  d.make_container();
  auto r = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "anything", kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read the cloud artifact header");
  EXPECT_EQ(sync_command_error_from_unlock(r.error()).code, "failed");
  // Counting an attempt would have written the settings, so the absent file shows that nothing was
  // counted.
  EXPECT_FALSE(std::filesystem::exists(d.settings_file()));

  // Now the file exists but its header cannot be read. The code differs from that of an absent
  // file, and again no attempt is counted, since there was no slot to try the passphrase on.
  std::ofstream(d.container() / "snapshot.db.enc") << "QMSNPENC garbage";
  auto corrupt = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "anything", kNow);
  ASSERT_FALSE(corrupt);
  auto code = sync_command_error_from_unlock(corrupt.error());
  EXPECT_EQ(code.code, "corruptData") << corrupt.error().full();
  EXPECT_EQ(code.message, "read the cloud artifact header");
  EXPECT_EQ(load_sync_settings(d.paths.app_data_dir).unlock_attempts, 0u);
}

// Checking the limit, trying the passphrase and storing the count must act as one step. If the
// calls could overlap there, several would read a count below 5 before another stored its failure,
// and more than five guesses would be tried.
TEST(SyncMembership, EightParallelUnlocksTryExactlyFive) {
  SyncDevice d;
  // Real costs, so that each unwrap takes long enough for the calls to overlap.
  d.publish_header(sc::new_passphrase_slot_with("the group passphrase", sc::KdfCosts{8192, 1, 1}).value());
  std::atomic<int> wrong{0}, locked{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = unlock_with_passphrase(d.paths.app_data_dir, d.container(), "a wrong guess", unix_now());
      // The comma with void() lets one statement count an unexpected success and return from a
      // lambda without a result.
      if (r) return other++, void();
      if (r.error().is(K::WrongPassphrase)) ++wrong;
      else if (r.error().message().starts_with("Too many wrong passphrase attempts")) ++locked;
      else ++other;
    });
  }
  // All threads must end before the tallies are read, and before the locals they hold by reference
  // go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(locked.load(), 3);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(load_sync_settings(d.paths.app_data_dir).unlock_attempts, 5u);
}

TEST(SyncMembership, UnlockErrorCodes) {
  struct Row {
    SyncError e;
    const char* code;
    // Null stands for a message not spelled out here: it is then built from the error's full text.
    const char* message;
  };
  const std::vector<Row> rows{
      {SyncError::from(sc::SyncCryptoError::wrong_passphrase()), "wrongPassphrase", "wrong passphrase"},
      {SyncError::from(sc::SyncCryptoError::auth()).context("unwrap"), "wrongPassphrase", "wrong passphrase"},
      {SyncError::from(sc::SyncCryptoError::corrupt("bad")).context("read the cloud artifact header"), "corruptData",
       "read the cloud artifact header"},
      {SyncError::from(sc::SyncCryptoError::bad_chain("x")), "failed", nullptr},
      {SyncError::msg("disk full"), "failed", "Unlock failed: disk full"},
  };
  // A failed authentication gives the same code and text as a wrong passphrase, and its added
  // context is dropped. Corrupt data shows its outermost context. The remaining errors become
  // "failed" with their full text.
  for (const auto& r : rows) {
    auto c = sync_command_error_from_unlock(r.e);
    EXPECT_EQ(c.code, r.code) << r.e.full();
    if (r.message) {
      EXPECT_EQ(c.message, r.message);
    } else {
      EXPECT_EQ(c.message, "Unlock failed: " + r.e.full());
    }
  }
}

TEST(SyncMembership, StopKeepsOrClearsTheGroup) {
  SyncDevice d;
  const auto container = d.make_container();
  d.publish_header(group());
  // A nested folder and a file, so that removing the blob store has to be recursive.
  std::filesystem::create_directories(container / "blobs" / "sub");
  std::ofstream(container / "blobs" / "abc") << "x";
  ASSERT_TRUE(save_crypto_state(d.paths.app_data_dir, group()));
  d.write_settings(R"({"enabled": true, "onboarded": true, "declined_count": 1, "last_pass_error": "x", "unlock_attempts": 2, "unlock_window_start": 5})");

  // With false the group is kept: enabled goes off, while the onboarding, the last error and the
  // attempt count stay.
  EXPECT_EQ(stop_sync_publishing(d.paths.app_data_dir, container, false).value(),
            "Stopped publishing. Your other devices keep syncing.");
  SyncSettings s = load_sync_settings(d.paths.app_data_dir);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.onboarded);
  EXPECT_EQ(s.last_pass_error, "x");
  EXPECT_EQ(s.unlock_attempts, 2u);

  // Deletion is asked for, but without a container it goes no further than switching publishing
  // off: the key file and the settings remain.
  EXPECT_EQ(stop_sync_publishing(d.paths.app_data_dir, std::nullopt, true).value(),
            "Stopped publishing (no cloud container was present).");
  EXPECT_TRUE(std::filesystem::exists(d.key_file()));
  EXPECT_TRUE(load_sync_settings(d.paths.app_data_dir).onboarded);

  // With the container at hand the snapshot, the blob store and the key file go, and the settings
  // return to their defaults.
  EXPECT_EQ(stop_sync_publishing(d.paths.app_data_dir, container, true).value(),
            "Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).");
  EXPECT_FALSE(std::filesystem::exists(container / "snapshot.db.enc"));
  EXPECT_FALSE(std::filesystem::exists(container / "blobs"));
  EXPECT_FALSE(std::filesystem::exists(d.key_file()));
  EXPECT_EQ(load_sync_settings(d.paths.app_data_dir), SyncSettings{});
  // Stopping again is no error; there is just no snapshot left to count.
  EXPECT_EQ(stop_sync_publishing(d.paths.app_data_dir, container, true).value(),
            "Stopped publishing and deleted the cloud snapshot and blob store (0 snapshot file(s)).");
  // A folder named like the snapshot is not one: it stays, and counts 0.
  std::filesystem::create_directories(container / "snapshot.db.enc");
  EXPECT_EQ(stop_sync_publishing(d.paths.app_data_dir, container, true).value(),
            "Stopped publishing and deleted the cloud snapshot and blob store (0 snapshot file(s)).");
  EXPECT_TRUE(std::filesystem::is_directory(container / "snapshot.db.enc"));
}

}  // namespace
}  // namespace qm::sync
