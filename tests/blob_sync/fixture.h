#pragma once
// A profile for the blob sync tests: a temporary HOME (so the attachments and skills folders lie
// below it), a synced database made by the program's migrations behind a real pool, a container
// folder, a content key, and an engine slot that can hold a real engine over that database.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/sync/engine.h"
#include "agent-core/sync_crypto/keys.h"
#include "agent-core/sync_crypto/stream.h"
#include "platform/crypto/random.h"
#include "platform/time/rfc3339.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "src/state/handles.h"
#include "tests/support/env_guard.h"
#include "tests/support/file_age.h"
#include "tests/support/temp_folder.h"

namespace qm::blob_sync::test {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

using qm::test::set_age;

inline std::string ago(std::int64_t secs) {
  return qm::format_rfc3339(std::chrono::system_clock::now() - std::chrono::seconds(secs));
}

struct Profile {
  qm::test::TempFolder home{"blob-sync"};
  qm::test::EnvGuard h{"HOME", home.str()};
  qm::test::EnvGuard d{"XDG_DATA_HOME", std::nullopt};
  qm::test::EnvGuard c{"XDG_CACHE_HOME", std::nullopt};
  fs::path app_data = home / ".local/share/app.quillmere.desktop";
  fs::path attachments = app_data / "attachments";
  fs::path skills = app_data / "skills";
  fs::path container = home / "container";
  fs::path blobs = container / "blobs";
  fs::path db_path = app_data / "data.db";
  sc::Key32 key{};
  std::shared_ptr<qm::db::Pool> pool;
  state::SyncEngineSlot slot;

  Profile() {
    fs::create_directories(attachments / "files");
    fs::create_directories(container);
    {
      auto conn = qm::db::Connection::open(db_path.string());
      qm::db::schema::run_migrations(*conn);
    }
    pool = qm::db::open_pool(db_path.string());
    qm::crypto::fill_random(key);
  }

  // An engine over the profile's database in the slot, with the key state or without one.
  void open_engine(bool with_key = true) {
    std::optional<sc::SyncCryptoState> st;
    if (with_key) {
      st.emplace();
      st->content_key = key;
    }
    auto e = qm::sync::SyncEngine::open(db_path, container, app_data / "sync-stage", st);
    ASSERT_TRUE(e) << e.error().full();
    std::lock_guard lock(slot.mu);
    slot.engine = std::shared_ptr<qm::sync::SyncEngine>(std::move(*e));
  }

  // A stored attachment file with its row; the hash of `body` unless `hash` is given.
  std::string add_file(const std::string& id, const std::string& storage_path, const std::string& body,
                       std::optional<std::string> hash = std::nullopt, const std::string& mime = "text/plain",
                       bool write = true) {
    const std::string h = hash ? *hash : sc::content_hash(body);
    if (write && !storage_path.empty() && storage_path.front() != '/') qm::test::write_file(attachments / storage_path, body);
    pool->execute(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        id, id, static_cast<std::int64_t>(body.size()), mime, storage_path, h, ago(0), ago(0));
    return h;
  }

  // An encrypted blob of `body` in the container under its hash (or `name`).
  std::string put_blob(const std::string& body, std::optional<std::string> name = std::nullopt) {
    const std::string h = sc::content_hash(body);
    auto sealed = sc::encrypt_blob_file(key, h, qm::crypto::as_bytes(body));
    EXPECT_TRUE(sealed);
    qm::test::write_file(blobs / (name ? *name : h),
                         std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    return h;
  }

  // The plaintext of the container's blob `hash`, or none when it does not open.
  std::optional<std::string> open_blob(const std::string& hash) {
    const std::string bytes = qm::test::read_file(blobs / hash);
    auto plain = sc::decrypt_blob_file(key, hash, qm::crypto::as_bytes(bytes));
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
  }
};

}  // namespace qm::blob_sync::test
