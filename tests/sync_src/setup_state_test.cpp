/*
 * Checks how the sync setup state is derived from the saved settings, the key file, the container
 * folder and a callback that tells whether an engine is active. Apart from the plain JSON check,
 * each test first creates a temporary home, then lays out files in it and asks for the state. The
 * home has to exist before the paths are resolved, because the path lookup takes no argument and
 * follows it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/sync/key_state.h"
#include "src/sync/paths.h"
#include "src/sync/settings.h"
#include "src/sync/setup_state.h"
#include "tests/sync_src/env.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// Stands in for the engine check, so the state can be built without opening an engine.
auto no_engine = [] { return false; };

TEST(SyncSetupState, KeysInOrder) {
  SyncSetupState s;
  s.engine_active = true;
  // An exact string fixes the key names, their order and the null for a missing error. The one
  // flag set to true shows that values are carried over from the struct.
  EXPECT_EQ(s.to_json().dump(),
            R"({"enabled":false,"onboarded":false,"needs_onboarding":false,"needs_passphrase":false,)"
            R"("container_available":false,"group_exists":false,"engine_active":true,"last_pass_error":null})");
}

TEST(SyncSetupState, FreshDeviceWithoutContainer) {
  TempHome env;
  auto s = build_sync_setup_state(no_engine);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->to_json().dump(),
            R"({"enabled":false,"onboarded":false,"needs_onboarding":true,"needs_passphrase":false,)"
            R"("container_available":false,"group_exists":false,"engine_active":false,"last_pass_error":null})");
  // Only the staging folder was made; no settings file was written.
  auto paths = resolve_sync_paths();
  EXPECT_FALSE(fs::exists(settings_path(paths->app_data_dir)));
}

// The offer stands while the device is not onboarded and has declined fewer than twice: one
// decline still gives true, two give false, and being onboarded gives false even with no declines.
TEST(SyncSetupState, OnboardingOfferFollowsDeclinesAndOnboarded) {
  struct Case {
    bool onboarded;
    std::uint32_t declined;
    bool offered;
  } cases[] = {{false, 0, true}, {false, 1, true}, {false, 2, false}, {false, 9, false}, {true, 0, false}};
  TempHome env;
  auto paths = resolve_sync_paths();
  ASSERT_TRUE(paths.has_value());
  for (const auto& c : cases) {
    SyncSettings st;
    st.onboarded = c.onboarded;
    st.declined_count = c.declined;
    st.last_pass_error = "last";
    // Each case overwrites the same settings file, so one home serves them all.
    ASSERT_TRUE(save_sync_settings(paths->app_data_dir, st).has_value());
    auto s = build_sync_setup_state([] { return true; });
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->needs_onboarding, c.offered) << c.onboarded << " " << c.declined;
    EXPECT_EQ(s->onboarded, c.onboarded);
    // No engine was opened here; the flag simply repeats the callback's answer.
    EXPECT_TRUE(s->engine_active);
    EXPECT_EQ(s->last_pass_error, "last");
  }
}

TEST(SyncSetupState, GroupAndPassphrase) {
  enum class Artifact { None, Folder, File };
  struct Case {
    const char* name;
    Artifact artifact;
    bool key_file;
    bool latched;
    bool group;
    bool passphrase;
  } cases[] = {
      {"empty container", Artifact::None, false, false, false, false},
      {"folder named like the artifact", Artifact::Folder, false, false, false, false},
      {"group, no key", Artifact::File, false, false, true, true},
      {"group, unusable key", Artifact::File, true, false, true, true},
      {"group, latched", Artifact::File, false, true, true, true},
  };
  for (const auto& c : cases) {
    // A new home per case keeps the artifact, key file or latch of one row from leaking into the
    // next.
    TempHome env;
    auto paths = resolve_sync_paths();
    ASSERT_TRUE(paths.has_value());
    env.home.mkdir("Library/Mobile Documents/iCloud~app~quillmere");
    // One byte is no valid header, yet a group is expected: a regular file of this name is enough,
    // while a folder of the same name is not.
    if (c.artifact == Artifact::File) env.home.write("Library/Mobile Documents/iCloud~app~quillmere/snapshot.db.enc", "x");
    if (c.artifact == Artifact::Folder) env.home.mkdir("Library/Mobile Documents/iCloud~app~quillmere/snapshot.db.enc");
    // The file exists but holds no usable key state, so a passphrase is still needed. Testing only
    // for the file's presence would fail this row.
    if (c.key_file) std::ofstream(key_state_path(paths->app_data_dir)) << "QMCRYPTOST in the clear";
    if (c.latched) {
      SyncSettings st;
      st.needs_unlock = true;
      ASSERT_TRUE(save_sync_settings(paths->app_data_dir, st).has_value());
    }
    auto s = build_sync_setup_state(no_engine);
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_TRUE(s->container_available) << c.name;
    EXPECT_EQ(s->group_exists, c.group) << c.name;
    EXPECT_EQ(s->needs_passphrase, c.passphrase) << c.name;
  }
}

TEST(SyncSetupState, PathErrorIsTheAnswer) {
  TempHome env;
  // A plain file sits where the app data folder belongs, so the paths can't be set up, and the
  // caller gets that error instead of a default state.
  env.home.write(".local/share/app.quillmere.desktop", "x");
  EXPECT_FALSE(build_sync_setup_state(no_engine).has_value());
}

}  // namespace
}  // namespace qm::sync
