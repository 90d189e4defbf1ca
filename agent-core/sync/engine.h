#pragma once
// The sync engine: its own connection to the synced database, the meta state it keeps there,
// publication of snapshots into the container folder (sealed with a key state, or only
// compressed without one), and the cycle that plans publish against merge.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/sync/error.h"
#include "agent-core/sync/merge.h"
#include "agent-core/sync/registry.h"
#include "agent-core/sync/sqlite.h"
#include "agent-core/sync_crypto/formats.h"
#include "platform/runtime/cancel.h"

namespace qm::sync {

using qm::sync_crypto::ArtifactHeader;
using qm::sync_crypto::SyncCryptoState;

struct SyncOutcome {
  std::string outcome;  // published-initial, flushed, up-to-date, merged, converged, republished-ahead
  std::uint64_t rows_merged = 0;
  bool republished = false;
  // The ids of the messages the merge wrote (new, edited, soft-deleted or restored rows).
  std::vector<std::string> merged_message_ids;
};

enum class VersionRelation { NothingToMerge = 0, RemoteAhead = 1, Diverged = 2 };

// meta access on any connection.
SyncResult<std::optional<std::string>> meta_get(Db& conn, const std::string& key);
SyncResult<void> meta_set(Db& conn, const std::string& key, const std::string& value);
// "unix:<seconds>", or "unknown" before the epoch.
std::string meta_timestamp();
std::string row_watermark(Db& conn, const std::vector<SyncedTable>& registry);
SyncResult<void> validate_registry(Db& conn, const std::vector<SyncedTable>& registry);
std::uint64_t version_counter(std::string_view version);
std::string canonical_version(std::string_view version);
SyncResult<VersionRelation> compare_with_remote_version(Db& conn, const std::string& remote);
SyncResult<VersionRelation> compare_with_snapshot_db(Db& conn, Db& other);
SyncResult<VersionRelation> is_last_merged_remote(Db& conn, const std::string& remote);
// The schema version an artifact header carries: the stored one (negative as 0), else 7.
std::uint64_t header_schema_version(Db& conn);
std::filesystem::path append_enc_suffix(const std::filesystem::path& p);
void sweep_stale_staging_files(const std::filesystem::path& folder, std::chrono::seconds age);

// Whether a publication failed because another device had published into the container since
// this engine last took its snapshot in; the publication then left that snapshot in place.
bool container_moved(const SyncError& e);

// What tells one artifact in the container from another: in encrypted mode the version and
// stream id of its header (a new stream at every publication), in compressed mode the file
// itself (a new file at every rename: device, inode, size, modification time).
struct ArtifactMark {
  enum class Kind { Absent, Present, Damaged, Unreadable };
  Kind kind = Kind::Absent;
  std::string id;
  bool operator==(const ArtifactMark&) const = default;
};

// Paths of the container.
inline constexpr const char* kSnapshotBase = "snapshot.db";

class SyncEngine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How the settle is slept: true when it ran out, false when the token ended it first.
  using SettleSleep = std::function<bool(std::chrono::milliseconds, const rt::CancellationToken&)>;
  // What a caller that holds this engine under a lock of its own gives a cycle or publication:
  // it runs `settle` with that lock let go, so that other work is not held behind a sleep, and
  // answers false when the publication must end as it landed: the settle was cut short, or the
  // engine was closed or replaced meanwhile. Without one the settle runs where it is.
  using SettleRelease = std::function<bool(const std::function<bool()>& settle)>;

  static SyncResult<std::unique_ptr<SyncEngine>> open(const std::filesystem::path& db_path,
                                                      const std::filesystem::path& container_dir,
                                                      const std::filesystem::path& staging_dir,
                                                      std::optional<SyncCryptoState> crypto_state);
  static SyncResult<std::unique_ptr<SyncEngine>> open_with_registry(const std::filesystem::path& db_path,
                                                                    const std::filesystem::path& container_dir,
                                                                    const std::filesystem::path& staging_dir,
                                                                    std::optional<SyncCryptoState> crypto_state,
                                                                    std::vector<SyncedTable> registry);

  // One cycle; when another device publishes while this one stages its snapshot, the cycle runs
  // again (merge, then publish) up to kPublishAttempts times in all. So it does when, after its
  // rename, the container holds another device's snapshot: that device's rename landed just
  // after this one's, having looked at the container before it. The look comes after
  // kRenameSettle once this device has seen another device's snapshot in the container, and at
  // once while it has not (no device it knows of could be renaming). `token` ends the settle
  // early (the caller gave up); the next cycle then finds the replacement.
  SyncResult<SyncOutcome> sync(bool immediate, const rt::CancellationToken& token = rt::CancellationToken(),
                               const SettleRelease& release = nullptr);
  SyncResult<SyncOutcome> sync_immediate() { return sync(true); }
  SyncResult<SyncOutcome> sync_deferred() { return sync(false); }

  // A publication of the local state as it is. Right before its rename it reads the artifact
  // in the container again; when that is no longer the one this engine last merged, planned
  // against or published, it drops its files and fails with container_moved.
  SyncResult<void> publish_snapshot(bool force_bump);
  // The publications of the commands and of the end of a set-up pass: when the container moved
  // under them, they take its snapshot in through a cycle first.
  // Like a cycle, they look at the container once more after their rename.
  SyncResult<void> force_publish_snapshot(const rt::CancellationToken& token = rt::CancellationToken(),
                                         const SettleRelease& release = nullptr) {
    return publish_merging_first(true, token, release);
  }
  SyncResult<void> republish_snapshot(const rt::CancellationToken& token = rt::CancellationToken(),
                                      const SettleRelease& release = nullptr) {
    return publish_merging_first(false, token, release);
  }
  SyncResult<bool> flush_if_dirty(bool immediate);
  SyncResult<SyncOutcome> flush_local(bool immediate);
  SyncResult<SyncOutcome> apply_remote_snapshot(const std::filesystem::path& staged,
                                                const std::optional<ArtifactHeader>& header, bool immediate);

  SyncResult<std::int64_t> data_version();
  std::string local_sync_version();

  const std::optional<SyncCryptoState>& crypto_state() const { return crypto_state_; }
  Db& connection() { return *conn_; }
  bool pending_flush() const { return pending_flush_; }
  const std::filesystem::path& container_dir() const { return container_dir_; }
  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  // The monotonic clock behind the spacing of deferred publications (replaceable in tests).
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // Runs once, at the next publication, when its temporary artifact is complete and right before
  // the last look at the container and the rename: tests let another device publish in that
  // window, as a concurrent one may.
  void set_before_rename(std::function<void()> hook) { before_rename_ = std::move(hook); }
  // The rename that moves a finished artifact over the container's (std::filesystem::rename
  // unless replaced): tests make another device's rename land right beside this one's, after
  // both looked at the container.
  using Rename = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                                    std::error_code& ec)>;
  void set_rename(Rename rename) { rename_ = std::move(rename); }
  // How long a publication waits after its rename before it looks at the container again.
  void set_rename_settle(std::chrono::milliseconds settle) { rename_settle_ = settle; }
  // How it waits (rt::sleep_for unless replaced): tests count the settles and look at what is
  // held during one.
  void set_settle_sleep(SettleSleep sleep) { settle_sleep_ = std::move(sleep); }
  // Whether this device has seen a snapshot of another device in the container, in this run or
  // (by the versions its database keeps) in an earlier one: only then does a publication settle.
  bool has_seen_other_device() const { return seen_other_device_; }

  static constexpr std::chrono::seconds kFlushInterval{270};
  static constexpr std::chrono::seconds kStaleTempAge{86400};
  static constexpr int kPublishAttempts = 4;
  // Another device that looked at the container before this one's rename renames its own
  // artifact a few system calls later, so its rename lands within microseconds; a descheduled
  // process, a busy disk or a folder served through a cloud-drive file provider stretches that
  // to tens of milliseconds. A quarter of a second covers those with room to spare, costs
  // little beside the VACUUM and compression of the publication itself, and leaves the exit
  // pass most of its 20 s.
  static constexpr std::chrono::milliseconds kRenameSettle{250};

 private:
  SyncEngine() = default;
  SyncResult<SyncOutcome> cycle(bool immediate);
  // Cycles, each looked after once it renamed, at most `budget` of them.
  SyncResult<SyncOutcome> rounds(bool immediate, const rt::CancellationToken& token, const SettleRelease& release,
                                 int budget);
  // After a round that renamed its artifact: waits the settle (when another device is known)
  // and looks again. True when the container then holds another device's snapshot in place of
  // the one renamed.
  bool replaced_after_rename(const rt::CancellationToken& token, const SettleRelease& release);
  // Notes a version read from the container (a header's, or a snapshot's own) that names
  // another device than this one.
  void note_version_seen(std::string_view version);
  std::error_code rename_artifact(const std::filesystem::path& from, const std::filesystem::path& to);
  SyncResult<SyncOutcome> sync_compressed(bool immediate);
  SyncResult<SyncOutcome> sync_encrypted(bool immediate);
  SyncResult<SyncOutcome> apply_remote(const std::filesystem::path& staged, const std::optional<ArtifactHeader>& header,
                                       const std::optional<ArtifactMark>& mark, bool immediate);
  SyncResult<void> publish_merging_first(bool force_bump, const rt::CancellationToken& token,
                                         const SettleRelease& release);
  std::filesystem::path artifact_path() const;
  ArtifactMark current_mark() const;
  // Gives the moved error (after removing `tmp` and `plain`) when the container's artifact is
  // not the one this engine holds as taken in.
  SyncResult<void> check_container(const std::filesystem::path& tmp, const std::filesystem::path& plain) const;
  bool lost_local_publication(VersionRelation rel, const std::string& remote);
  SyncResult<void> stage_encrypted();
  SyncResult<void> stage_compressed();

  std::optional<std::int64_t> published_data_version_;
  std::filesystem::path container_dir_;
  std::filesystem::path staging_dir_;
  std::optional<SyncCryptoState> crypto_state_;
  std::optional<std::chrono::steady_clock::time_point> last_flush_at_;
  std::unique_ptr<Db> conn_;
  std::vector<SyncedTable> tables_;
  std::int64_t baseline_data_version_ = 0;
  bool pending_flush_ = false;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  std::function<void()> before_rename_;
  Rename rename_;
  std::chrono::milliseconds rename_settle_ = kRenameSettle;
  SettleSleep settle_sleep_ = [](std::chrono::milliseconds d, const rt::CancellationToken& token) {
    return rt::sleep_for(d, token);
  };
  // This device's id, as its database holds it.
  std::string device_id_;
  bool seen_other_device_ = false;
  // The mark of the artifact this round renamed into the container, if it did.
  std::optional<ArtifactMark> renamed_;
  // Rows merged by a cycle whose outcome nobody received: an attempt that gave way to another
  // device's publication, or the cycle inside a standalone publication. The next outcome that
  // sync() gives counts them, so that its pass indexes and announces them.
  struct MergeTally {
    std::uint64_t rows = 0;
    std::vector<std::string> message_ids;
  };
  void carry(MergeTally&& tally);
  MergeTally attempt_merge_;
  MergeTally carried_;
  // The container's artifact whose rows the local database holds: the one this engine merged,
  // found nothing to take from, or published itself. None until the engine first looks.
  std::optional<ArtifactMark> taken_in_;
};

}  // namespace qm::sync
