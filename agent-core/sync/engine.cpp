#include "agent-core/sync/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <utility>

#include "agent-core/sync_crypto/stream.h"
#include "platform/ids/uuid.h"
#include "platform/log/log.h"

namespace qm::sync {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

namespace engine_detail {

constexpr std::int64_t kWatermarkModulus = 1000000007;

SyncError io_error(const std::string& context, const std::error_code& ec) {
  return SyncError{{context, ec.message()}, std::nullopt};
}

SyncError text_error(const std::string& context, const std::string& cause) {
  return SyncError{{context, cause}, std::nullopt};
}

SyncResult<std::uint64_t> next_counter(std::uint64_t from) {
  if (from == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(SyncError::msg(
        fmt::format("sync version counter is at its maximum ({}) and cannot advance", from)));
  return from + 1;
}

std::string remote_meta_text(const fs::path& db, const std::string& key) {
  auto conn = Db::open(db.string());
  if (!conn) return {};
  auto v = meta_get(**conn, key);
  if (!v || !*v) return {};
  return **v;
}

SyncResult<std::string> read_file(const fs::path& p, const std::string& context) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return std::unexpected(io_error(context, std::error_code(errno, std::generic_category())));
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  std::string data(size, '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size)
    return std::unexpected(io_error(context, std::error_code(EIO, std::generic_category())));
  return data;
}

SyncResult<void> write_file(const fs::path& p, std::initializer_list<qm::crypto::ByteView> parts,
                            const std::string& context) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(io_error(context, std::error_code(errno, std::generic_category())));
  for (const auto& data : parts)
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.flush();
  if (!out) return std::unexpected(io_error(context, std::error_code(errno ? errno : EIO, std::generic_category())));
  return {};
}

fs::path temp_artifact_path(const fs::path& artifact) {
  fs::path p = artifact;
  return p.replace_extension(".tmp-" + qm::uuid_v7());
}

// VACUUM INTO a fresh plain snapshot in the staging folder; gives its path.
SyncResult<fs::path> vacuum_into_staging(Db& conn, const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(io_error("provision staging dir " + staging.string(), ec));
  fs::path plain = staging / fmt::format("snapshot-plain-{}.tmp", qm::uuid_v7());
  if (fs::exists(plain, ec)) {
    fs::remove(plain, ec);
    if (ec) return std::unexpected(io_error("remove stale temp snapshot", ec));
  }
  auto s = conn.prepare("VACUUM INTO ?1");
  if (!s) return std::unexpected(std::move(s.error()).context("VACUUM INTO temp snapshot"));
  s->bind(1, plain.string());
  if (auto r = s->step(); !r) return std::unexpected(std::move(r.error()).context("VACUUM INTO temp snapshot"));
  return plain;
}

constexpr const char* kContainerMovedText =
    "another device published into the container during this publication; its snapshot was left in place";

ArtifactMark header_mark(const ArtifactHeader& h) {
  std::string id = h.sync_version + "/";
  for (const auto byte : h.stream_id) id += fmt::format("{:02x}", byte);
  return {ArtifactMark::Kind::Present, std::move(id)};
}

// A rename moves a file under the artifact's name without touching its inode or times, so the
// mark of the temporary file before its rename is the mark of the artifact after it.
ArtifactMark file_mark(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return {errno == ENOENT ? ArtifactMark::Kind::Absent : ArtifactMark::Kind::Unreadable, {}};
  return {ArtifactMark::Kind::Present,
          fmt::format("{}:{}:{}:{}.{:09}", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                      static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec))};
}

std::string staged_name(const char* prefix) {
  return fmt::format("{}-{}-{}.db", prefix, static_cast<long>(::getpid()), qm::uuid_v7());
}

}  // namespace engine_detail

using namespace engine_detail;

bool container_moved(const SyncError& e) { return e.chain.back() == kContainerMovedText; }

// ---- meta, watermark, versions ----

std::string meta_timestamp() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs < 0) return "unknown";
  return fmt::format("unix:{}", secs);
}

SyncResult<std::optional<std::string>> meta_get(Db& conn, const std::string& key) {
  auto s = conn.cached("SELECT value FROM meta WHERE key = ?1");
  if (!s) return std::unexpected(s.error());
  s->bind(1, key);
  auto r = s->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::string>{};
  return std::optional<std::string>(s->text(0));
}

SyncResult<void> meta_set(Db& conn, const std::string& key, const std::string& value) {
  auto s = conn.cached(
      "INSERT INTO meta(key, value, updated_at) VALUES(?1, ?2, ?3)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  if (!s) return std::unexpected(s.error());
  s->bind(1, key).bind(2, value).bind(3, meta_timestamp());
  auto r = s->step();
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string row_watermark(Db& conn, const std::vector<SyncedTable>& registry) {
  std::uint64_t rows = 0;
  std::int64_t checksum = 0;
  for (const auto& t : registry) {
    auto s = conn.cached(fmt::format(
        "SELECT COUNT(*), COALESCE(SUM( COALESCE(CAST(ROUND((julianday(updated_at) - 2440587.5) * 86400000.0) AS "
        "INTEGER), 0) % {}), 0) FROM {} WHERE deleted_at IS NULL",
        kWatermarkModulus, quote_ident(t.name)));
    if (!s) continue;
    auto r = s->step();
    if (!r || !*r) continue;
    const std::int64_t n = s->int64(0);
    const std::int64_t sum = s->int64(1);
    if (n > 0) rows += static_cast<std::uint64_t>(n);
    std::int64_t rem = sum % kWatermarkModulus;
    if (rem < 0) rem += kWatermarkModulus;
    checksum = (checksum + rem) % kWatermarkModulus;
  }
  return fmt::format("{}:{}", rows, checksum);
}

SyncResult<void> validate_registry(Db& conn, const std::vector<SyncedTable>& registry) {
  for (const auto& t : registry) {
    auto cols = table_columns(conn, t.name);
    if (!cols) return std::unexpected(std::move(cols.error()).context("registry validation: table " + t.name));
    std::string listed = "[";
    for (std::size_t i = 0; i < cols->size(); ++i) listed += (i ? ", \"" : "\"") + (*cols)[i] + "\"";
    listed += "]";
    auto has = [&](const std::string& c) { return std::find(cols->begin(), cols->end(), c) != cols->end(); };
    if (!has(t.primary_key))
      return std::unexpected(SyncError::msg(fmt::format("table {} lacks primary-key column {} (has {})", t.name, t.primary_key, listed)));
    if (t.mutable_rows && !has("updated_at"))
      return std::unexpected(SyncError::msg(fmt::format("mutable table {} lacks updated_at (has {})", t.name, listed)));
  }
  return {};
}

std::uint64_t version_counter(std::string_view v) {
  auto colon = v.find(':');
  std::string_view c = v.substr(0, colon);
  if (!c.empty() && c[0] == '+') c.remove_prefix(1);
  if (c.empty()) return 0;
  std::uint64_t n = 0;
  for (char ch : c) {
    if (ch < '0' || ch > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::string canonical_version(std::string_view v) {
  auto colon = v.find(':');
  std::string_view device = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
  return fmt::format("{}:{}", version_counter(v), sc::content_hash(device));
}

namespace {

// Whether a version text names a device other than `device`: "N:<id>" as a snapshot's own meta
// and the local one hold it, "N:<digest of the id>" as an artifact's header does. The versions
// of counter 0 ("0:local", "0:none") were written by no publication and name nobody.
bool names_other_device(std::string_view version, std::string_view device) {
  if (version_counter(version) == 0) return false;
  const auto colon = version.find(':');
  const std::string_view named = colon == std::string_view::npos ? std::string_view() : version.substr(colon + 1);
  return named != device && named != sc::content_hash(device);
}

}  // namespace

SyncResult<VersionRelation> is_last_merged_remote(Db& conn, const std::string& remote) {
  auto last = meta_get(conn, "sync_last_merged_remote");
  if (!last) return std::unexpected(last.error());
  return *last && **last == remote ? VersionRelation::NothingToMerge : VersionRelation::Diverged;
}

SyncResult<VersionRelation> compare_with_remote_version(Db& conn, const std::string& remote) {
  auto local_r = meta_get(conn, "sync_version");
  if (!local_r) return std::unexpected(local_r.error());
  const std::string local = local_r->value_or("0:none");
  const auto lc = version_counter(local), rc = version_counter(remote);
  if (lc < rc) return VersionRelation::RemoteAhead;
  if (lc == rc) {
    auto lcolon = local.find(':');
    auto rcolon = remote.find(':');
    std::string ldev = lcolon == std::string::npos ? "" : local.substr(lcolon + 1);
    std::string rdev = rcolon == std::string::npos ? "" : remote.substr(rcolon + 1);
    return rdev == sc::content_hash(ldev) ? VersionRelation::NothingToMerge : VersionRelation::Diverged;
  }
  return is_last_merged_remote(conn, remote);
}

SyncResult<VersionRelation> compare_with_snapshot_db(Db& conn, Db& other) {
  auto l = meta_get(conn, "sync_version");
  if (!l) return std::unexpected(l.error());
  auto r = meta_get(other, "sync_version");
  if (!r) return std::unexpected(r.error());
  const std::string local = l->value_or("0:none"), remote = r->value_or("0:none");
  if (local == remote) return VersionRelation::NothingToMerge;
  const auto lc = version_counter(local), rc = version_counter(remote);
  if (lc < rc) return VersionRelation::RemoteAhead;
  if (lc == rc) return VersionRelation::Diverged;
  return is_last_merged_remote(conn, remote);
}

std::uint64_t header_schema_version(Db& conn) {
  auto v = read_schema_version(conn);
  if (!v || !*v) return 7;
  return **v < 0 ? 0 : static_cast<std::uint64_t>(**v);
}

fs::path append_enc_suffix(const fs::path& p) {
  fs::path out = p;
  out += ".enc";
  return out;
}

void sweep_stale_staging_files(const fs::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!(name.starts_with("quillmere-staged-") || name.starts_with("quillmere-snapshot-") ||
          name.starts_with("snapshot-plain-")))
      continue;
    std::error_code tec;
    auto t = fs::last_write_time(it->path(), tec);
    if (tec || t > now) continue;
    if (now - t >= age) fs::remove(it->path(), tec);
  }
}

// ---- open ----

SyncResult<std::unique_ptr<SyncEngine>> SyncEngine::open(const fs::path& db_path, const fs::path& container_dir,
                                                         const fs::path& staging_dir,
                                                         std::optional<SyncCryptoState> crypto_state) {
  return open_with_registry(db_path, container_dir, staging_dir, std::move(crypto_state), synced_tables());
}

SyncResult<std::unique_ptr<SyncEngine>> SyncEngine::open_with_registry(const fs::path& db_path,
                                                                       const fs::path& container_dir,
                                                                       const fs::path& staging_dir,
                                                                       std::optional<SyncCryptoState> crypto_state,
                                                                       std::vector<SyncedTable> registry) {
  auto conn = Db::open(db_path.string());
  if (!conn) return std::unexpected(std::move(conn.error()).context("open sync connection " + db_path.string()));
  std::unique_ptr<SyncEngine> e(new SyncEngine());
  e->conn_ = std::move(*conn);
  e->container_dir_ = container_dir;
  e->staging_dir_ = staging_dir;
  e->crypto_state_ = std::move(crypto_state);
  e->tables_ = std::move(registry);
  Db& c = *e->conn_;
  sqlite3_busy_timeout(c.raw(), 5000);
  auto dv = e->data_version();
  if (!dv) return std::unexpected(dv.error());
  e->baseline_data_version_ = *dv;
  auto device = meta_get(c, "device_id");
  if (!device) return std::unexpected(device.error());
  if (*device) {
    e->device_id_ = **device;
  } else {
    e->device_id_ = qm::uuid_v7();
    if (auto ok = meta_set(c, "device_id", e->device_id_); !ok) return std::unexpected(ok.error());
  }
  auto version = meta_get(c, "sync_version");
  if (!version) return std::unexpected(version.error());
  if (!*version)
    if (auto ok = meta_set(c, "sync_version", "0:local"); !ok) return std::unexpected(ok.error());
  // What an earlier run saw: a merged snapshot, or a version taken over, of another device.
  if (*version) e->note_version_seen(**version);
  auto merged = meta_get(c, "sync_last_merged_remote");
  if (!merged) return std::unexpected(merged.error());
  if (*merged) e->note_version_seen(**merged);
  auto shipped = meta_get(c, "sync_shipped_row_watermark");
  if (!shipped) return std::unexpected(shipped.error());
  const std::string now = row_watermark(c, e->tables_);
  e->pending_flush_ = e->local_sync_version() != "0:local" && (!*shipped || **shipped != now);
  if (auto ok = meta_set(c, "sync_clean_exit", "0"); !ok) return std::unexpected(ok.error());
  sweep_stale_staging_files(staging_dir, kStaleTempAge);
  if (auto ok = validate_registry(c, e->tables_); !ok)
    return std::unexpected(std::move(ok.error()).context("sync registry validation against live schema"));
  return e;
}

SyncResult<std::int64_t> SyncEngine::data_version() {
  auto s = conn_->cached("PRAGMA data_version");
  if (!s) return std::unexpected(s.error());
  auto r = s->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(SyncError::msg("PRAGMA data_version gave no row"));
  return s->int64(0);
}

std::string SyncEngine::local_sync_version() {
  auto v = meta_get(*conn_, "sync_version");
  if (!v || !*v) return "0:local";
  return **v;
}

// ---- publication ----

SyncResult<bool> SyncEngine::flush_if_dirty(bool immediate) {
  if (pending_flush_) {
    pending_flush_ = false;
    if (auto ok = publish_snapshot(true); !ok) return std::unexpected(ok.error());
    return true;
  }
  if (local_sync_version() == "0:local") return false;
  auto dv = data_version();
  if (!dv) return std::unexpected(dv.error());
  if (*dv == baseline_data_version_) {
    auto shipped = meta_get(*conn_, "sync_shipped_row_watermark");
    if (!shipped) return std::unexpected(shipped.error());
    if (*shipped && **shipped == row_watermark(*conn_, tables_)) return false;
  }
  if (!immediate && last_flush_at_ && clock_() - *last_flush_at_ < kFlushInterval) return false;
  if (auto ok = publish_snapshot(true); !ok) return std::unexpected(ok.error());
  return true;
}

SyncResult<SyncOutcome> SyncEngine::flush_local(bool immediate) {
  auto r = flush_if_dirty(immediate);
  if (!r) return std::unexpected(r.error());
  return *r ? SyncOutcome{"flushed", 0, true} : SyncOutcome{"up-to-date", 0, false};
}

SyncResult<void> SyncEngine::publish_snapshot(bool force_bump) {
  bool bump = true;
  if (!force_bump && published_data_version_) {
    auto dv = data_version();
    if (!dv) return std::unexpected(dv.error());
    if (*dv == *published_data_version_) bump = false;
  }
  if (bump) {
    auto next = next_counter(version_counter(local_sync_version()));
    if (!next) return std::unexpected(next.error());
    auto device = meta_get(*conn_, "device_id");
    std::string dev = device && *device ? **device : "unknown";
    if (auto ok = meta_set(*conn_, "sync_version", fmt::format("{}:{}", *next, dev)); !ok)
      return std::unexpected(ok.error());
  }
  const std::string watermark = row_watermark(*conn_, tables_);
  auto staged = crypto_state_ ? stage_encrypted() : stage_compressed();
  if (!staged) return std::unexpected(staged.error());
  auto dv = data_version();
  if (!dv) return std::unexpected(dv.error());
  published_data_version_ = *dv;
  baseline_data_version_ = *dv;
  last_flush_at_ = clock_();
  pending_flush_ = false;
  if (auto ok = meta_set(*conn_, "sync_clean_exit", "1"); !ok) return std::unexpected(ok.error());
  if (auto ok = meta_set(*conn_, "sync_shipped_row_watermark", watermark); !ok) return std::unexpected(ok.error());
  return {};
}

SyncResult<void> SyncEngine::stage_compressed() {
  const fs::path base = container_dir_ / kSnapshotBase;
  fs::path artifact = base;
  artifact += ".zst";
  auto plain = vacuum_into_staging(*conn_, staging_dir_);
  if (!plain) return std::unexpected(plain.error());
  const fs::path tmp = temp_artifact_path(artifact);
  if (auto ok = sc::zstd_compress_file(*plain, tmp); !ok)
    return std::unexpected(text_error("zstd compress " + plain->string(), ok.error()));
  const ArtifactMark written = file_mark(tmp);
  if (auto hook = std::exchange(before_rename_, nullptr)) hook();
  if (auto ok = check_container(tmp, *plain); !ok) return ok;
  if (auto ec = rename_artifact(tmp, artifact)) return std::unexpected(io_error("atomic rename of compressed snapshot", ec));
  taken_in_ = written;
  renamed_ = written;
  std::error_code ec;
  fs::remove(*plain, ec);
  fs::remove(base, ec);
  return {};
}

SyncResult<void> SyncEngine::stage_encrypted() {
  const SyncCryptoState& state = *crypto_state_;
  const fs::path artifact = append_enc_suffix(container_dir_ / kSnapshotBase);
  auto plain = vacuum_into_staging(*conn_, staging_dir_);
  if (!plain) return std::unexpected(plain.error());
  // Read in pieces straight into the compressor: the plain snapshot is never held whole.
  auto compressed = sc::zstd_compress_file_to_memory(*plain);
  if (!compressed) return std::unexpected(text_error("zstd compress snapshot", compressed.error()));
  auto version = meta_get(*conn_, "sync_version");
  if (!version) return std::unexpected(version.error());
  auto header = sc::build_publish_header(state, canonical_version(version->value_or("0:none")),
                                         header_schema_version(*conn_));
  if (!header) return std::unexpected(SyncError::from(header.error()));
  auto sealed = sc::encrypt_snapshot_payload(state.content_key, header->stream_id, *compressed);
  if (!sealed) return std::unexpected(SyncError::from(sealed.error()));
  compressed->clear();
  compressed->shrink_to_fit();
  // The header and the sealed stream are written one after the other, never joined in memory.
  const auto head = sc::encode_artifact_header(*header);
  const fs::path tmp = temp_artifact_path(artifact);
  if (auto ok = write_file(tmp, {head, *sealed}, "write temp encrypted snapshot"); !ok) return std::unexpected(ok.error());
  if (auto hook = std::exchange(before_rename_, nullptr)) hook();
  if (auto ok = check_container(tmp, *plain); !ok) return ok;
  if (auto ec = rename_artifact(tmp, artifact)) return std::unexpected(io_error("atomic rename of encrypted snapshot", ec));
  taken_in_ = header_mark(*header);
  renamed_ = taken_in_;
  std::error_code ec;
  fs::remove(*plain, ec);
  return {};
}

fs::path SyncEngine::artifact_path() const {
  fs::path artifact = container_dir_ / kSnapshotBase;
  if (crypto_state_) return append_enc_suffix(artifact);
  artifact += ".zst";
  return artifact;
}

ArtifactMark SyncEngine::current_mark() const {
  const fs::path artifact = artifact_path();
  if (!crypto_state_) return file_mark(artifact);
  std::error_code ec;
  if (!fs::exists(artifact, ec)) return {ec ? ArtifactMark::Kind::Unreadable : ArtifactMark::Kind::Absent, {}};
  auto h = sc::read_artifact_header(artifact);
  if (h) return header_mark(*h);
  return {h.error().kind == sc::ErrorKind::Io ? ArtifactMark::Kind::Unreadable : ArtifactMark::Kind::Damaged, {}};
}

std::error_code SyncEngine::rename_artifact(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (rename_) rename_(from, to, ec);
  else fs::rename(from, to, ec);
  return ec;
}

// The last look before the rename. What stays open is the time from this read to the rename
// itself: a publication that lands in it is replaced all the same. That device's own look after
// its rename (replaced_after_rename) is what finds it out.
SyncResult<void> SyncEngine::check_container(const fs::path& tmp, const fs::path& plain) const {
  const ArtifactMark now = current_mark();
  // A header that no device can parse carries no rows anyone could merge: replacing it (as a
  // forced publication does to mend the container) loses nothing.
  if (now.kind == ArtifactMark::Kind::Damaged || (taken_in_ && now == *taken_in_)) return {};
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::remove(plain, ec);
  return std::unexpected(SyncError::msg(kContainerMovedText));
}

void SyncEngine::note_version_seen(std::string_view version) {
  if (!seen_other_device_ && names_other_device(version, device_id_)) seen_other_device_ = true;
}

SyncResult<void> SyncEngine::publish_merging_first(bool force_bump, const rt::CancellationToken& token,
                                                   const SettleRelease& release) {
  for (int attempt = 1;; ++attempt) {
    renamed_.reset();
    auto published = publish_snapshot(force_bump);
    bool landed = bool(published);
    if (!published) {
      if (!container_moved(published.error()) || attempt == kPublishAttempts) return published;
      qm::log::info(kSyncLogTarget, "cloud artifact changed under the publication; merging it first attempt={}",
                    attempt);
      // The cycle takes in what the other device published; when it publishes the merged state
      // itself, that is the publication asked for.
      renamed_.reset();
      auto merged = cycle(true);
      if (merged) carry({merged->rows_merged, std::move(merged->merged_message_ids)});
      else if (container_moved(merged.error())) carry(std::move(attempt_merge_));
      else return std::unexpected(std::move(merged.error()));
      landed = merged && merged->republished;
    }
    if (!landed) continue;
    if (!replaced_after_rename(token, release)) return {};
    // Another device's rename came right after this one: the cycles take its snapshot in and
    // publish the sum, as a sync does after its own publication.
    qm::log::info(kSyncLogTarget, "cloud artifact replaced right after the publication; merging it attempt={}",
                  attempt);
    auto merged = rounds(true, token, release, kPublishAttempts);
    if (!merged) return std::unexpected(std::move(merged.error()));
    carry({merged->rows_merged, std::move(merged->merged_message_ids)});
    return {};
  }
}

bool SyncEngine::replaced_after_rename(const rt::CancellationToken& token, const SettleRelease& release) {
  if (!renamed_) return false;
  const ArtifactMark mine = *std::exchange(renamed_, std::nullopt);
  // A device alone in its group as far as it knows has nobody whose rename could land beside
  // its own: it looks at once. A caller that gave up gets its publication as it landed; its
  // next cycle plans against whatever the container holds by then.
  if (seen_other_device_ && rename_settle_.count() > 0) {
    const auto settle = [&] { return settle_sleep_(rename_settle_, token); };
    if (!(release ? release(settle) : settle())) return false;
  }
  if (token.is_cancelled()) return false;
  const ArtifactMark now = current_mark();
  // Only a readable artifact of another device carries rows to take in: an absent, unreadable
  // or damaged one is left to the next cycle, as it would be without this look. Nor does one
  // that another cycle of this engine took in while the settle let its caller's lock go.
  return now.kind == ArtifactMark::Kind::Present && now != mine && !(taken_in_ && now == *taken_in_);
}

void SyncEngine::carry(MergeTally&& tally) {
  carried_.rows += tally.rows;
  carried_.message_ids.insert(carried_.message_ids.end(), std::make_move_iterator(tally.message_ids.begin()),
                              std::make_move_iterator(tally.message_ids.end()));
  tally = {};
}

// ---- the cycle ----

// A remote version that compares as nothing to merge only because this device merged it before,
// while its own version has moved past it since: the snapshot that carried the local state was
// replaced by an older one (two devices renaming at once, past the look each takes at the
// container right before its rename). Such a remote is planned as diverged, so that the cycle
// publishes what it lacks or takes its version over; the publisher of that snapshot would
// otherwise never learn of the local rows, and this device would wait for it forever.
bool SyncEngine::lost_local_publication(VersionRelation rel, const std::string& remote) {
  return rel == VersionRelation::NothingToMerge && version_counter(local_sync_version()) > version_counter(remote);
}

SyncResult<SyncOutcome> SyncEngine::cycle(bool immediate) {
  attempt_merge_ = {};
  return crypto_state_ ? sync_encrypted(immediate) : sync_compressed(immediate);
}

SyncResult<SyncOutcome> SyncEngine::sync(bool immediate, const rt::CancellationToken& token,
                                         const SettleRelease& release) {
  return rounds(immediate, token, release, kPublishAttempts);
}

// A publication that finds another device's snapshot in the container has dropped its own: the
// cycle runs again from the start, so it merges that snapshot and publishes the sum. So it does
// when its publication landed but another device's replaced it right after: that device had
// looked at the container before this rename, so its snapshot lacks what this one published,
// and this device may not run again for long (its exit pass). The budget bounds the rounds of
// two devices that keep replacing each other; each round of either takes in the other's rows,
// so the second look of a round finds its own artifact once neither has anything new.
SyncResult<SyncOutcome> SyncEngine::rounds(bool immediate, const rt::CancellationToken& token,
                                           const SettleRelease& release, int budget) {
  // The outcome of the last round that published before another device's replaced it.
  std::optional<SyncOutcome> published;
  for (int attempt = 1;; ++attempt) {
    renamed_.reset();
    auto r = cycle(immediate);
    if (r) {
      const bool renamed = renamed_.has_value();
      if (renamed && replaced_after_rename(token, release)) {
        if (attempt < budget) {
          qm::log::info(kSyncLogTarget,
                        "cloud artifact replaced right after the publication; running the cycle again attempt={}",
                        attempt);
          carry({r->rows_merged, std::move(r->merged_message_ids)});
          published = SyncOutcome{r->outcome, 0, r->republished};
          continue;
        }
        qm::log::warn(kSyncLogTarget,
                      "cloud artifact replaced right after the publication; the next cycle takes it in attempt={}",
                      attempt);
      } else if (!renamed && published) {
        // This round only took the other device's snapshot in: what this call did in the
        // container is the earlier round's publication.
        r->outcome = published->outcome;
        r->republished = published->republished;
      }
      // Rows merged by earlier attempts are committed: this outcome reports them as well.
      if (carried_.rows > 0) {
        r->rows_merged += carried_.rows;
        r->merged_message_ids.insert(r->merged_message_ids.end(), carried_.message_ids.begin(),
                                     carried_.message_ids.end());
        if (r->republished) r->outcome = "merged";
        carried_ = {};
      }
      return r;
    }
    if (!container_moved(r.error())) return r;
    carry(std::move(attempt_merge_));
    if (attempt >= budget) return r;
    qm::log::info(kSyncLogTarget, "cloud artifact changed under the publication; running the cycle again attempt={}",
                  attempt);
  }
}

SyncResult<SyncOutcome> SyncEngine::sync_compressed(bool immediate) {
  fs::path zst = container_dir_ / kSnapshotBase;
  zst += ".zst";
  const fs::path plain = container_dir_ / kSnapshotBase;
  std::error_code ec;
  fs::path remote;
  bool temporary = false;
  // Taken before the read: a file replaced meanwhile then reads as moved at the publication.
  ArtifactMark mark;
  if (fs::exists(zst, ec)) {
    mark = file_mark(zst);
    fs::create_directories(staging_dir_, ec);
    remote = staging_dir_ / staged_name("quillmere-snapshot");
    if (auto ok = sc::zstd_decompress_file(zst, remote); !ok) {
      fs::remove(remote, ec);
      return std::unexpected(text_error("zstd decompress " + zst.string(), ok.error()));
    }
    temporary = true;
  } else if (fs::exists(plain, ec)) {
    remote = plain;
  } else {
    taken_in_ = ArtifactMark{};
    if (auto ok = publish_snapshot(false); !ok) return std::unexpected(ok.error());
    return SyncOutcome{"published-initial", 0, false};
  }
  auto result = [&]() -> SyncResult<SyncOutcome> {
    VersionRelation rel;
    std::string remote_version;
    {
      auto other = Db::open(remote.string());
      if (!other) return std::unexpected(other.error());
      auto r = compare_with_snapshot_db(*conn_, **other);
      if (!r) return std::unexpected(r.error());
      rel = *r;
      auto v = meta_get(**other, "sync_version");
      if (!v) return std::unexpected(v.error());
      remote_version = v->value_or("0:none");
      // The snapshot says which device published it, also when its version is one that device
      // took over from this one.
      auto publisher = meta_get(**other, "device_id");
      if (!publisher) return std::unexpected(publisher.error());
      if (*publisher && **publisher != device_id_) seen_other_device_ = true;
    }
    note_version_seen(remote_version);
    if (rel != VersionRelation::NothingToMerge || lost_local_publication(rel, remote_version))
      return apply_remote(remote, std::nullopt, mark, immediate);
    taken_in_ = mark;
    return flush_local(immediate);
  }();
  if (temporary) fs::remove(remote, ec);
  return result;
}

SyncResult<SyncOutcome> SyncEngine::sync_encrypted(bool immediate) {
  const fs::path artifact = append_enc_suffix(container_dir_ / kSnapshotBase);
  std::error_code ec;
  if (!fs::exists(artifact, ec)) {
    taken_in_ = ArtifactMark{};
    if (auto ok = publish_snapshot(false); !ok) return std::unexpected(ok.error());
    return SyncOutcome{"published-initial", 0, false};
  }
  auto probed = sc::read_artifact_header(artifact);
  if (!probed) return std::unexpected(SyncError::from(probed.error()));
  note_version_seen(probed->sync_version);
  sc::adopt_state_key_slot(*crypto_state_, *probed);
  auto rel = compare_with_remote_version(*conn_, probed->sync_version);
  if (!rel) return std::unexpected(rel.error());
  if (*rel == VersionRelation::NothingToMerge && !lost_local_publication(*rel, probed->sync_version)) {
    taken_in_ = header_mark(*probed);
    return flush_local(immediate);
  }

  auto bytes = read_file(artifact, "read encrypted artifact");
  if (!bytes) return std::unexpected(bytes.error());
  const auto view = qm::crypto::as_bytes(*bytes);
  auto parsed = sc::parse_artifact_header(view);
  if (!parsed) return std::unexpected(SyncError::from(parsed.error()));
  auto compressed = sc::decrypt_snapshot_payload(crypto_state_->content_key, parsed->header.stream_id,
                                                 view.subspan(parsed->length));
  if (!compressed) return std::unexpected(SyncError::from(compressed.error()));
  bytes->clear();
  bytes->shrink_to_fit();
  fs::create_directories(staging_dir_, ec);
  if (ec) return std::unexpected(io_error("provision cache dir " + staging_dir_.string(), ec));
  const fs::path staged = staging_dir_ / staged_name("quillmere-staged");
  if (auto ok = sc::zstd_decompress_to_file(*compressed, staged); !ok) {
    fs::remove(staged, ec);
    return std::unexpected(text_error("zstd decompress into " + staged.string(), ok.error()));
  }
  auto result = [&]() -> SyncResult<SyncOutcome> {
    const ArtifactHeader& read = parsed->header;
    if (read == *probed) return apply_remote(staged, *probed, header_mark(read), immediate);
    qm::log::warn(kSyncLogTarget,
                  "cloud artifact changed between the header probe and the full read; planning from the bytes read "
                  "probed={} read={}",
                  probed->sync_version, read.sync_version);
    note_version_seen(read.sync_version);
    sc::adopt_state_key_slot(*crypto_state_, read);
    auto again = compare_with_remote_version(*conn_, read.sync_version);
    if (!again) return std::unexpected(again.error());
    if (*again == VersionRelation::NothingToMerge && !lost_local_publication(*again, read.sync_version)) {
      taken_in_ = header_mark(read);
      return flush_local(immediate);
    }
    return apply_remote(staged, read, header_mark(read), immediate);
  }();
  fs::remove(staged, ec);
  return result;
}

SyncResult<SyncOutcome> SyncEngine::apply_remote_snapshot(const fs::path& staged,
                                                          const std::optional<ArtifactHeader>& header,
                                                          bool immediate) {
  return apply_remote(staged, header, std::nullopt, immediate);
}

// `mark` is that of the artifact the staged file came from: once merged, its rows are here.
SyncResult<SyncOutcome> SyncEngine::apply_remote(const fs::path& staged, const std::optional<ArtifactHeader>& header,
                                                 const std::optional<ArtifactMark>& mark, bool immediate) {
  if (header) {
    const std::string sv = remote_meta_text(staged, "sync_version");
    const std::string dev = remote_meta_text(staged, "device_id");
    if (!dev.empty() && dev != device_id_) seen_other_device_ = true;
    const std::string a = canonical_version(sv);
    const std::string b = fmt::format("{}:{}", version_counter(sv), sc::content_hash(dev));
    if (header->sync_version != a && header->sync_version != b)
      qm::log::warn(kSyncLogTarget,
                    "staged snapshot meta disagrees with the artifact header; merging losslessly (never silently) "
                    "staged={} header={}",
                    sv, header->sync_version);
  }
  auto stats = merge_snapshot(*conn_, staged, tables_);
  if (!stats) return std::unexpected(stats.error());
  if (mark) taken_in_ = *mark;
  std::uint64_t rows = 0;
  std::vector<std::string> message_ids;
  for (auto& s : *stats) {
    rows += static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.inserted + s.updated));
    if (s.table == "messages") message_ids = std::move(s.written_keys);
  }
  attempt_merge_ = {rows, message_ids};
  std::string remote_version = remote_meta_text(staged, "sync_version");
  if (remote_version.empty()) remote_version = "0:none";
  if (auto ok = meta_set(*conn_, "sync_last_merged_remote", header ? header->sync_version : remote_version); !ok)
    return std::unexpected(ok.error());
  std::int64_t unshipped = 0;
  if (rows == 0) {
    auto s = conn_->prepare("ATTACH DATABASE ?1 AS remote_db");
    if (!s) return std::unexpected(s.error());
    s->bind(1, staged.string());
    if (auto r = s->step(); !r) return std::unexpected(r.error());
    auto n = count_unshipped_local_rows(*conn_, tables_);
    (void)conn_->exec("DETACH DATABASE remote_db");
    if (!n) return std::unexpected(n.error());
    unshipped = *n;
  }
  if (rows > 0 || unshipped > 0) {
    auto next = next_counter(std::max(version_counter(local_sync_version()), version_counter(remote_version)));
    if (!next) return std::unexpected(next.error());
    auto device = meta_get(*conn_, "device_id");
    std::string dev = device && *device ? **device : "unknown";
    if (auto ok = meta_set(*conn_, "sync_version", fmt::format("{}:{}", *next, dev)); !ok)
      return std::unexpected(ok.error());
    auto dv = data_version();
    if (!dv) return std::unexpected(dv.error());
    published_data_version_ = *dv;
    if (auto ok = publish_snapshot(false); !ok) return std::unexpected(ok.error());
    if (rows > 0) return SyncOutcome{"merged", rows, true, std::move(message_ids)};
    return SyncOutcome{"republished-ahead", 0, true};
  }
  if (auto ok = meta_set(*conn_, "sync_version", remote_version); !ok) return std::unexpected(ok.error());
  if (auto ok = meta_set(*conn_, "sync_shipped_row_watermark", row_watermark(*conn_, tables_)); !ok)
    return std::unexpected(ok.error());
  auto dv = data_version();
  if (!dv) return std::unexpected(dv.error());
  published_data_version_ = *dv;
  auto flushed = flush_if_dirty(immediate);
  if (!flushed) return std::unexpected(flushed.error());
  return *flushed ? SyncOutcome{"flushed", 0, true} : SyncOutcome{"converged", 0, false};
}

}  // namespace qm::sync
