/*
 * Device b gets the main pool of device a, so what either one commits to the synced tables is
 * visible to the other, while their local pools stay apart. A test puts files on one device with
 * write_skill, reconciles with run, copies the manifest's files into the container with upload,
 * then runs the other device with blobs(). The result is read back through row, local_hash,
 * trash_count and logged.
 */
#pragma once
// Two devices that share one synced database and one sync container, each with its own
// device-local database and application-data folder; blobs are plain files named by hash,
// opened by a test opener.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/blake3.h"
#include "src/db/sqlite/db.h"
#include "src/skills/reconcile.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace qm::skills::test_support {
namespace fs = std::filesystem;

inline void write_file(const fs::path& p, std::string_view content) {
  // An ofstream creates no folders and would fail without a word, so the parents come first.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A missing file reads as an empty string,
  // just like an empty one.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A blob is its plaintext; one that begins with "CORRUPT" is refused as foreign.
class PlainBlobs final : public BlobOpener {
 public:
  std::expected<std::string, BlobOpenError> open(const std::array<std::uint8_t, 32>&, std::string_view expected,
                                                 std::string_view blob) const override {
    // This comes before the hash check, so a marked blob is reported as Corrupt and not as
    // HashMismatch.
    if (blob.starts_with("CORRUPT"))
      return std::unexpected(BlobOpenError{BlobOpenError::Kind::Corrupt, "artifact is corrupt or foreign: bad magic"});
    std::string actual = crypto::blake3_hex(blob);
    if (actual != expected)
      return std::unexpected(BlobOpenError{BlobOpenError::Kind::HashMismatch,
                                           "content hash mismatch: expected " + std::string(expected) + ", got " + actual});
    return std::string(blob);
  }
};

struct Device {
  fs::path app;
  SkillRoots roots;
  db::DbPools pools;

  std::vector<SkillScanDir> dirs() const { return {{roots.builtin, "builtin"}, {roots.user, "user"}}; }
  SkillReconcileReport run(const std::optional<BlobStoreContext>& blobs = std::nullopt) const {
    return reconcile_skills(pools, roots, dirs(), blobs);
  }
  fs::path skill_dir(const std::string& folder) const { return roots.user / folder; }
  void write_skill(const std::string& folder, const std::string& md) const {
    write_file(skill_dir(folder) / "SKILL.md", md);
  }
  std::optional<std::string> local_hash(const std::string& id) const {
    auto m = catalog::fetch_skill_local_states(*pools.local->acquire());
    auto it = m.find(id);
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::size_t trash_count() const {
    // With the error code, a trash folder that does not exist yet counts as 0 and does not throw.
    // Only top-level entries are counted.
    std::error_code ec;
    if (!fs::is_directory(roots.trash, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(roots.trash), fs::directory_iterator()));
  }
};

class TwoDevices : public ::testing::Test {
 protected:
  TwoDevices() {
    fs::create_directories(t_ / "a");
    fs::create_directories(t_ / "b");
    auto pa = db::init_database((t_ / "a" / "data.db").string());
    // Of this pair only the local pool goes into a device.
    auto pb = db::init_database((t_ / "b" / "data.db").string());
    a_ = Device{t_ / "a", build_skill_roots(t_ / "a" / "builtin", std::nullopt, t_ / "a"), pa};
    b_ = Device{t_ / "b", build_skill_roots(t_ / "b" / "builtin", std::nullopt, t_ / "b"), {pa.main, pb.local}};
    fs::create_directories(container() / "blobs");
  }

  fs::path container() const { return t_ / "container"; }
  BlobStoreContext blobs() const { return BlobStoreContext{container(), {}, std::make_shared<PlainBlobs>()}; }
  // What the sync pass uploads: every file of every live synced user skill, as a plain blob.
  void upload(const Device& from) {
    // Blobs are named by the manifest's hash, not by one taken here: a file edited since its
    // manifest was written goes up under the old name, and PlainBlobs answers HashMismatch.
    // Manifest files missing on disk are skipped.
    for (const auto& [skill, hashes] : catalog::fetch_synced_user_skills(*from.pools.main->acquire()))
      for (const auto& f : skill.files_manifest)
        if (fs::exists(from.skill_dir(skill.path) / f.path))
          write_file(container() / "blobs" / f.hash, read_file(from.skill_dir(skill.path) / f.path));
  }
  // The one row of the user source with that name, tombstones included (second: deleted).
  std::pair<catalog::Skill, bool> row(const std::string& name) {
    for (auto& r : catalog::fetch_skills_by_source(*a_.pools.main->acquire(), "user"))
      if (r.first.name == name) return r;
    // This marks the test as failed but lets it run on with an empty skill.
    ADD_FAILURE() << "no row named " << name;
    return {};
  }
  bool logged(const std::string& text) {
    for (const auto& l : log_.take())
      if (l.message == text) return true;
    return false;
  }

  // Declared first, so the folder object outlives both devices and their pools.
  qm::test::TempFolder t_{"skills"};
  Device a_, b_;
  qm::test::LogCapture log_;
};

}  // namespace qm::skills::test_support
