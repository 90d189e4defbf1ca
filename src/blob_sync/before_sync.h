#pragma once
// The first step of every sync pass: sweep the container's stale temporary files, then offer
// every live attachment file and every synced user skill's file to the blob upload.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent-core/sync_crypto/keys.h"
#include "src/blob_sync/upload.h"
#include "src/db/sqlite/db.h"
#include "src/skills/roots.h"
#include "src/state/handles.h"
#include "src/state/managed.h"

namespace qm::blob_sync {

inline constexpr std::string_view kSyncLogTarget = "quillmere_desktop_lib::sync";

// What the upload step copies out of the engine slot: the container when an engine is open, the
// content key when that engine holds a key state (each optional on its own).
struct BlobStoreView {
  std::optional<std::filesystem::path> container;
  std::optional<sync_crypto::Key32> content_key;
  // The key slot the engine's key state holds, when it holds one.
  std::optional<sync_crypto::KeySlot> key_slot;
  bool poisoned = false;
};
// Takes the slot's mutex only for the copy.
BlobStoreView read_blob_store_view(state::SyncEngineSlot& slot);

// Whether the container's artifact was sealed for another group than the one whose key slot is
// `ours`: its header can be read and names other slots only. No slot of our own, a missing
// artifact or an unreadable header say nothing, and give false.
bool artifact_sealed_for_another_key(const std::filesystem::path& container,
                                     const std::optional<sync_crypto::KeySlot>& ours);

// The live attachment rows whose storage path names a stored file inside `attachments_dir`
// (a relative path of plain components, or an absolute one inside the folder), one item per row
// in row order. Rows that name anything else are left out without a line.
std::vector<PendingBlob> attachment_candidates(db::Connection& synced, const std::filesystem::path& attachments_dir);
// The files of the live synced user skills, from their manifests: skills whose folder name is not
// one plain component, and manifest paths that are empty or not plain relative paths, are left out.
std::vector<PendingBlob> skill_candidates(db::Connection& synced, const std::filesystem::path& user_skills_dir);
// A manifest path made of plain name components: not empty, no root, no leading "." component,
// no ".." anywhere; repeated separators and later "." segments fall away.
bool is_plain_relative_path(std::string_view path);

sync::SyncResult<std::size_t> upload_attachment_blobs(db::Pool& synced, const std::filesystem::path& container,
                                                      const std::filesystem::path& attachments_dir,
                                                      const sync_crypto::Key32& content_key,
                                                      bool replace_existing = false);
sync::SyncResult<std::size_t> upload_skill_blobs(db::Pool& synced, const std::filesystem::path& container,
                                                 const skills::SkillRoots& roots,
                                                 const sync_crypto::Key32& content_key,
                                                 bool replace_existing = false);

// Set when this device takes up a key state (a group created, joined or unlocked): the blobs it
// uploaded under an earlier key, and any of another group left in the container, carry the
// right names but cannot be opened with the new key, so the next upload seals every file again.
// Cleared by the upload that does it, set again when that upload could not run.
std::atomic<bool>& reseal_blobs_requested();

// Never fails: every problem is a warning and the pass goes on.
void upload_blobs_before_sync(AppHandle& app, state::SyncEngineSlot& slot, db::Pool& synced);

}  // namespace qm::blob_sync
