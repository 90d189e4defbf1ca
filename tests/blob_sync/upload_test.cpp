// Uploading local files as blobs, the stale temporary-file sweep, and the upload step of a sync
// pass over real folders, a real database and a real engine in the slot.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <vector>

#include <fmt/core.h>

#include <gmock/gmock.h>

#include "agent-core/sync_crypto/formats.h"
#include "platform/fs/file_open.h"
#include "src/blob_sync/before_sync.h"
#include "src/blob_sync/upload.h"
#include "src/state/managed.h"
#include "tests/blob_sync/fixture.h"
#include "tests/support/log_capture.h"

namespace qm::blob_sync::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Local files are turned into encrypted blobs in a container folder, and these tests check which
// sources are accepted, when a run stops and what stays on disk. The lower-level tests hand item
// lists straight to the upload, the writer or the sweep; the later ones fill the files and skills
// tables and run the whole step through the engine slot. Outcomes are read from the returned
// count, the names in the blobs folder, the decrypted content and the captured log. The log
// capture starts after the set-up, since several tests compare the full list of messages.
std::vector<std::string> warnings(qm::test::LogCapture& log) {
  std::vector<std::string> out;
  for (auto& l : log.take())
    if (l.level == qm::log::Level::Warn) out.push_back(l.message);
  return out;
}

// The names come in directory order, so callers with several entries must compare without order.
// With the error code overload a folder that cannot be opened gives an empty list instead of an
// exception.
std::vector<std::string> blob_names(const fs::path& blobs) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(blobs, ec)) out.push_back(e.path().filename().string());
  return out;
}

// One source file per case; what the upload does with it.
TEST(UploadPendingBlobs, EachKindOfSource) {
  Profile p;
  const fs::path src = p.home / "src";
  const std::string present_hash = p.put_blob("already there");
  // The sealed bytes are kept so that the end of the test can tell a blob that was left alone from
  // one that was sealed and written again.
  const std::string present_before = qm::test::read_file(p.blobs / present_hash);

  struct Case {
    const char* label;
    std::string body;        // written to the source unless `missing`
    std::string hash;        // "" = the body's hash
    bool missing = false;
    bool expect_uploaded = false;
    const char* warning = "";  // part of the one warning expected, "" for none
  };
  // The unreadable case gives only the start of its warning, up to the colon, because the reason
  // after it comes from the failed open. The bad hash, taken as a path from container/blobs, would
  // climb two folders and land at home/outside, which is checked below.
  std::vector<Case> cases = {
      {"fresh", "fresh bytes", "", false, true, ""},
      {"present", "already there", "", false, false, ""},
      {"unreadable", "", sc::content_hash(std::string_view("gone")), true, false, "Blob source unreadable unreadable, skipped: "},
      {"mismatch", "changed after its row", sc::content_hash(std::string_view("original")), false, false,
       "Blob source mismatch does not match its content hash; skipped"},
      {"bad-hash", "x", "../../outside", false, false, "Blob source bad-hash does not match its content hash; skipped"},
      {"upper-hash", "y", "", false, false, "Blob source upper-hash does not match its content hash; skipped"},
  };
  std::vector<PendingBlob> items;
  for (auto& c : cases) {
    // The hash is filled in on the case itself, because the checks after the upload look the blob
    // up by it. The upper-case step has to follow, as it changes the hash just computed: same
    // digest, but other letters, and the upload must refuse it.
    if (c.hash.empty()) c.hash = sc::content_hash(c.body);
    if (std::string(c.label) == "upper-hash")
      for (auto& ch : c.hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The missing source still gets an item with a well-formed hash, so opening the file is the
    // step that fails for it.
    if (!c.missing) qm::test::write_file(src / c.label, c.body);
    items.push_back({c.label, src / c.label, c.hash});
  }
  qm::test::LogCapture log;
  auto r = upload_pending_blobs(p.container, items, p.key);
  ASSERT_TRUE(r) << r.error().full();
  // Of six items only the fresh one counts. A blob that is already present is neither an error nor
  // an upload, and the four bad sources do not turn the result into a failure.
  EXPECT_EQ(*r, 1u);
  auto lines = log.take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The present blob opens as well, though this run did not upload it, so it is added to the
    // expectation by its label.
    EXPECT_EQ(p.open_blob(c.hash).has_value(), c.expect_uploaded || std::string(c.label) == "present");
    int hits = 0;
    for (const auto& l : lines)
      if (*c.warning && l.level == qm::log::Level::Warn && l.message.find(c.warning) != std::string::npos) ++hits;
    // Exactly one hit is required, so a source that is warned about twice fails too. Cases without
    // a warning text skip the search and expect zero.
    EXPECT_EQ(hits, *c.warning ? 1 : 0);
  }
  EXPECT_EQ(*p.open_blob(cases[0].hash), "fresh bytes");
  EXPECT_EQ(qm::test::read_file(p.blobs / present_hash), present_before);  // never rewritten
  EXPECT_FALSE(fs::exists(p.home / "outside"));
  // The summary is the last message, after the warnings for the skipped items.
  EXPECT_EQ(lines.back().message, "Uploaded 1 new blob(s) to the container");
  // Only final names remain: no temporary file is left behind.
  for (const auto& n : blob_names(p.blobs)) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST(UploadPendingBlobs, SourceOverTheCapIsSkippedUnread) {
  Profile p;
  const fs::path big = p.home / "big";
  { std::ofstream(big).put('x'); }
  // One byte over the cap is the smallest size that must be refused: 268435456 + 1 = 268435457,
  // the number in the warning.
  fs::resize_file(big, kMaxBlobSourceBytes + 1);  // sparse: nothing is really written
  qm::test::LogCapture log;
  // The hash does not belong to this content. Had the file been read and hashed, the warning would
  // be about a mismatch, so the size warning alone shows that the size is checked first.
  auto r = upload_pending_blobs(p.container, {{"big", big, std::string(64, 'a')}}, p.key);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_THAT(warnings(log), ::testing::ElementsAre("Blob source big is 268435457 bytes, above the 268435456 byte cap; skipped"));
}

TEST(UploadPendingBlobs, BlobsFolderThatCannotBeMadeFailsBeforeAnyItem) {
  Profile p;
  qm::test::write_file(p.home / "not-a-folder", "file");
  // The container path is a regular file, so no blobs folder can be made below it. The item list
  // is empty, which shows that the folder is made before the items are looked at and that its
  // failure is an error, not a warning.
  auto r = upload_pending_blobs(p.home / "not-a-folder", {}, p.key);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full(), HasSubstr("provision " + (p.home / "not-a-folder/blobs").string() + ": "));
}

// Sources for `n` items, each its own content.
std::vector<PendingBlob> sources(Profile& p, int n) {
  std::vector<PendingBlob> items;
  for (int i = 0; i < n; ++i) {
    // The write failure test builds the same text, "item " and the index, to place blobs
    // beforehand. Both must stay in step, or those items would no longer count as present.
    const std::string body = "item " + std::to_string(i);
    const fs::path path = p.home / "src" / std::to_string(i);
    qm::test::write_file(path, body);
    items.push_back({"item" + std::to_string(i), path, sc::content_hash(body)});
  }
  return items;
}

// A writer that fails with the scripted errors in turn (0 = really write).
struct ScriptedWriter {
  std::vector<int> script;
  std::size_t calls = 0;
  std::error_code operator()(int dir, const std::string& hash, std::string_view bytes) {
    // Calls past the end of the script write for real, so a case needs to list its errors only up
    // to the last one that matters.
    const int err = calls < script.size() ? script[calls] : 0;
    ++calls;
    // The number is wrapped as a system error, the same form a failed system call gives, so the
    // upload can tell EDEADLK from other errors.
    if (err != 0) return {err, std::system_category()};
    return write_blob_file(dir, hash, bytes);
  }
};

TEST(UploadPendingBlobs, WriteFailuresStopAfterFiveInARowOrAtCongestion) {
  // The writer is called only for items that are not present yet, so expect_calls leaves the
  // present ones out and shows how far the run got before it stopped.
  struct Case {
    const char* name;
    int items;
    int present;  // how many of the first items are in the container already
    std::vector<int> script;
    std::size_t expect_calls;
    std::size_t expect_uploaded;
    const char* expect_stop;  // the stop warning, "" for none
  };
  // In the first case four failures, one success and four failures make nine calls and never reach
  // five in a row. In the second the fifth failure ends the run, so three of the eight items are
  // never tried. In the congestion case three items are present, two are written and the sixth
  // fails: three calls. The number in its message is the items less the uploads, 10 - 2 = 8.
  const std::vector<Case> cases = {
      {"a success resets the count", 9, 0, {EIO, EIO, EIO, EIO, 0, EIO, EIO, EIO, EIO}, 9, 1, ""},
      {"five in a row stop", 8, 0, {ENOSPC, ENOSPC, ENOSPC, ENOSPC, ENOSPC}, 5, 0,
       "5 consecutive blob write failures; deferring the rest to a later pass"},
      {"congestion stops at once", 10, 3, {0, 0, EDEADLK}, 3, 2,
       "Container congested (EDEADLK); deferring 8 blob upload(s) to a later pass"},
      {"congestion as the first failure", 4, 0, {EDEADLK}, 1, 0,
       "Container congested (EDEADLK); deferring 4 blob upload(s) to a later pass"},
      // Raw 11 is EAGAIN here, not the congestion error: it counts like any other failure.
      {"raw 11 is not congestion on this system", 3, 0, {11, 11}, 3, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own profile, since blobs left by an earlier case would count as present
    // here and change the number of calls.
    Profile p;
    auto items = sources(p, c.items);
    for (int i = 0; i < c.present; ++i) p.put_blob("item " + std::to_string(i));
    ScriptedWriter w{c.script};
    qm::test::LogCapture log;
    // Passing the writer by reference keeps the call count on w itself; a copy would count its own
    // calls and leave w.calls at zero.
    auto r = upload_pending_blobs(p.container, items, p.key, std::ref(w));
    ASSERT_TRUE(r);
    EXPECT_EQ(w.calls, c.expect_calls);
    EXPECT_EQ(*r, c.expect_uploaded);
    auto lines = log.take();
    // Only the messages about deferring are compared in full. Other messages about the failed
    // items may be in the log without failing the case.
    std::vector<std::string> stops;
    for (const auto& l : lines)
      if (l.message.find("deferring") != std::string::npos) stops.push_back(l.message);
    if (*c.expect_stop) {
      EXPECT_THAT(stops, ::testing::ElementsAre(c.expect_stop));
    } else {
      EXPECT_THAT(stops, IsEmpty());
    }
    if (c.expect_uploaded > 0) {
      // The summary comes last even when the run stopped early, so the blobs written before the
      // stop are still reported.
      EXPECT_EQ(lines.back().message, fmt::format("Uploaded {} new blob(s) to the container", c.expect_uploaded));
    }
  }
}

// A blob is written under a temporary name and then renamed to its hash. When the rename fails,
// the writer itself must remove the temporary file.
TEST(UploadPendingBlobs, FailedWriteLeavesNoTemporaryFile) {
  Profile p;
  auto items = sources(p, 1);
  // The real writer, made to fail at the rename: a folder sits at the final name.
  fs::create_directories(p.blobs / items[0].content_hash / "inside");
  // The folder at the final name also makes the item count as present, so write directly.
  fsys::Fd dir(::open(p.blobs.c_str(), O_RDONLY | O_DIRECTORY));
  const std::error_code ec = write_blob_file(dir.get(), items[0].content_hash, "sealed bytes");
  EXPECT_TRUE(ec);
  // The one name left is the folder made above; a leftover temporary file would show up as a
  // second entry.
  EXPECT_THAT(blob_names(p.blobs), ::testing::ElementsAre(items[0].content_hash));
}

TEST(SweepStaleBlobTempFiles, RemovesOnlyOldTemporaryFiles) {
  Profile p;
  const std::string h(64, 'c');
  struct Entry {
    std::string name;
    std::int64_t age;
    bool folder;
    bool stays;
  };
  // The ages of 59 and 61 minutes fix the limit at about an hour. A name needs only ".tmp-" in it,
  // not a hash in front, to be swept. What stays is a finished blob however old, a folder with a
  // temporary name, and a file dated an hour in the future, whose age is negative.
  const std::vector<Entry> entries = {
      {h + ".tmp-0190", 61 * 60, false, false},      {h + ".tmp-uploading", 3 * 3600, false, false},
      {"odd.tmp-name", 2 * 3600, false, false},      {h + ".tmp-0191", 59 * 60, false, true},
      {h, 30 * 86400, false, true},                  {h + ".tmp-folder", 3 * 3600, true, true},
      {h + ".tmp-future", -3600, false, true},
  };
  for (const auto& e : entries) {
    if (e.folder) fs::create_directories(p.blobs / e.name);
    else qm::test::write_file(p.blobs / e.name, "x");
    // The age is set after the entry is made, because writing the file would set its modification
    // time to now again.
    set_age(p.blobs / e.name, e.age);
  }
  EXPECT_EQ(sweep_stale_blob_temp_files(p.container), 3u);
  // The status is taken from the entry itself without following a link, so the check is about the
  // name in the folder.
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(p.blobs / e.name)), e.stays) << e.name;
}

// The profile makes the container but no blobs folder in it, so the first call meets a missing
// subfolder and the second a missing container. Both count as nothing to sweep.
TEST(SweepStaleBlobTempFiles, MissingFolderCountsZero) {
  Profile p;
  EXPECT_EQ(sweep_stale_blob_temp_files(p.container), 0u);
  EXPECT_EQ(sweep_stale_blob_temp_files(p.home / "nowhere"), 0u);
}

TEST(IsPlainRelativePath, ManifestPaths) {
  // Doubled slashes, a "." in the middle and a slash at the end are accepted, and a name may begin
  // with a dot.
  for (const char* ok : {"SKILL.md", "scripts/run.sh", "a//b", "a/./b", ".hidden", "a/b/"})
    EXPECT_TRUE(is_plain_relative_path(ok)) << ok;
  // A leading "." part is refused although one in the middle is not. The list also covers the
  // empty path, any "..", absolute paths, and the drive and backslash forms.
  for (const char* bad : {"", "./x", "a/../b", "..", "/etc/x", "C:x", "a\\b", "//x", "."})
    EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
}

// The whole upload step of a pass: which rows and skill files reach the container.
TEST(UploadBlobsBeforeSync, OffersOnlyStoredFilesInsideTheirFolders) {
  Profile p;
  p.open_engine();
  AppHandle app;
  const std::string rel = p.add_file("rel", "files/a.txt", "relative file");
  const fs::path inside_abs = p.attachments / "files/b.txt";
  qm::test::write_file(inside_abs, "absolute inside");
  // The last argument keeps add_file from writing, as the file was already written by hand at its
  // absolute path.
  const std::string abs_in = p.add_file("abs-in", inside_abs.string(), "absolute inside", std::nullopt, "text/plain", false);
  qm::test::write_file(p.home / "secret.txt", "outside the folder");
  const std::string abs_out = p.add_file("abs-out", (p.home / "secret.txt").string(), "outside the folder",
                                         std::nullopt, "text/plain", false);
  qm::test::write_file(p.app_data / "escape.txt", "climbs out");
  // Counted from the attachments folder, this path leads to app_data/escape.txt. That file exists
  // and its hash is right, so only its place outside the folder can keep it out.
  const std::string dotdot = p.add_file("dotdot", "../escape.txt", "climbs out", std::nullopt, "text/plain", false);
  // The file stays on disk after its row is marked as deleted, so it is the row's state that
  // excludes it.
  const std::string deleted = p.add_file("deleted", "files/d.txt", "soft deleted");
  p.pool->execute("UPDATE files SET deleted_at = ? WHERE id = 'deleted'", ago(0));

  // Skills: one valid folder with a mix of manifest paths, one whose folder name is refused.
  auto skill_file = [&](const std::string& skill, const std::string& path, const std::string& body) {
    qm::test::write_file(p.skills / skill / path, body);
    return sc::content_hash(body);
  };
  const std::string md = skill_file("notes", "SKILL.md", "# notes");
  const std::string run = skill_file("notes", "scripts/run.sh", "echo run");
  // The file is stored as a/b while the manifest calls it a//b, so its blob appears only if the
  // doubled slash is accepted and leads to the same file.
  const std::string dbl = skill_file("notes", "a/b", "double slash");
  qm::test::write_file(p.skills / "x", "dot slash");
  // This file exists and its manifest entry is correct; the folder name with its leading dot is
  // the only thing that keeps the skill out.
  const std::string hidden_skill = skill_file(".hidden", "SKILL.md", "# hidden");
  // The comma is added once the text is longer than the opening bracket, so it never comes before
  // the first entry. Paths go in unescaped and must not contain quotes or backslashes.
  auto manifest = [](std::vector<std::pair<std::string, std::string>> files) {
    std::string out = "[";
    for (const auto& [path, hash] : files)
      out += (out.size() > 1 ? "," : "") + fmt::format(R"({{"path":"{}","hash":"{}","size":1}})", path, hash);
    return out + "]";
  };
  p.pool->execute(
      "INSERT INTO skills (id, name, source, path, files_manifest, created_at, updated_at) VALUES "
      "('s1', 'notes', 'user', 'notes', ?, ?, ?), ('s2', 'hidden', 'user', '.hidden', ?, ?, ?)",
      manifest({{"SKILL.md", md},
                {"scripts/run.sh", run},
                {"a//b", dbl},
                {"./x", sc::content_hash(std::string_view("dot slash"))},
                {"../notes/SKILL.md", sc::content_hash(std::string_view("z"))},
                {"", sc::content_hash(std::string_view("empty"))}}),
      ago(0), ago(0), manifest({{"SKILL.md", hidden_skill}}), ago(0), ago(0));

  qm::test::LogCapture log;
  upload_blobs_before_sync(app, p.slot, *p.pool);
  // Rows and paths that are not offered are passed over without a warning, unlike the bad sources
  // given directly to upload_pending_blobs.
  EXPECT_THAT(warnings(log), IsEmpty());
  // The whole folder is compared, so a blob from any of the refused rows or paths would fail the
  // test, as would a leftover temporary file.
  EXPECT_THAT(blob_names(p.blobs), UnorderedElementsAreArray({rel, abs_in, md, run, dbl}));
  EXPECT_EQ(*p.open_blob(run), "echo run");
  (void)abs_out, (void)dotdot, (void)deleted;
}

TEST(UploadBlobsBeforeSync, WhatRunsForEachStateOfTheSlot) {
  struct Case {
    const char* name;
    int engine;  // 0 none, 1 without key state, 2 with key
    bool poisoned;
    bool expect_swept;
    bool expect_uploaded;
    std::vector<std::string> expect_logs;
  };
  // Sweeping needs an engine but no key, while uploading needs both. A poisoned slot stops even
  // the sweep although its engine has a key, and it is the only one of the idle states that logs a
  // line.
  const std::vector<Case> cases = {
      {"no engine", 0, false, false, false, {}},
      {"engine without key state", 1, false, true, false, {"Swept 1 stale blob temp file(s) from the container"}},
      {"engine with key", 2, false, true, true,
       {"Swept 1 stale blob temp file(s) from the container", "Uploaded 1 new blob(s) to the container"}},
      {"poisoned", 2, true, false, false, {"sync engine poisoned; skipping blob upload"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    if (c.engine) p.open_engine(c.engine == 2);
    p.slot.poisoned = c.poisoned;
    AppHandle app;
    // Every case has one file ready for upload and one stale temporary file, so whatever does not
    // happen is due to the state of the slot.
    const std::string h = p.add_file("f", "files/f.txt", "attached");
    const fs::path stale = p.blobs / (std::string(64, 'e') + ".tmp-0001");
    qm::test::write_file(stale, "half");
    set_age(stale, 2 * 3600);
    qm::test::LogCapture log;
    upload_blobs_before_sync(app, p.slot, *p.pool);
    EXPECT_EQ(!fs::exists(stale), c.expect_swept);
    EXPECT_EQ(fs::exists(p.blobs / h), c.expect_uploaded);
    // The full list is compared in order, so the sweep must report before the upload, and a state
    // with nothing to do must stay silent.
    EXPECT_EQ(log.take_messages(), c.expect_logs);
  }
}

// Attachments and skills are uploaded independently: an error in the first is logged as a warning
// and must not keep the second from running.
TEST(UploadBlobsBeforeSync, FailingAttachmentUploadStillRunsTheSkillUpload) {
  Profile p;
  p.open_engine();
  AppHandle app;
  const std::string md = sc::content_hash(std::string_view("# s"));
  qm::test::write_file(p.skills / "s/SKILL.md", "# s");
  p.pool->execute(
      "INSERT INTO skills (id, name, source, path, files_manifest, created_at, updated_at) VALUES "
      "('s1', 's', 'user', 's', ?, ?, ?)",
      fmt::format(R"([{{"path":"SKILL.md","hash":"{}","size":3}}])", md), ago(0), ago(0));
  // The attachment query fails: the table it reads is gone.
  p.pool->execute("ALTER TABLE files RENAME TO files_gone");
  qm::test::LogCapture log;
  upload_blobs_before_sync(app, p.slot, *p.pool);
  auto w = warnings(log);
  // The count is asserted before the first element is read, since an empty list has none.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_THAT(w[0], HasSubstr("Blob upload before sync failed: no such table: files"));
  EXPECT_TRUE(fs::exists(p.blobs / md));
}

// A device whose group was made again elsewhere still holds the old key until its cycle locks
// it; what it sealed under that key would stay in the container under the files' hashes, and
// the group would never get those files under its own key.
TEST(UploadBlobsBeforeSync, NothingIsUploadedOverAnotherGroupsArtifact) {
  struct Case {
    const char* name;
    bool own_slot;     // the key state holds a slot of its own
    int artifact;      // 0 none, 1 sealed for our slot, 2 for another slot, 3 not an artifact
    bool expect_uploaded;
  };
  // Only an artifact that can be read and names another slot blocks the upload. One that cannot be
  // read proves nothing about its group, and a key state without a slot has nothing to compare, so
  // both go ahead.
  const std::vector<Case> cases = {
      {"no artifact yet", true, 0, true},
      {"the group's own artifact", true, 1, true},
      {"another group's artifact", true, 2, false},
      {"an unreadable artifact", true, 3, true},
      {"a key state without a slot", false, 2, true},
  };
  const sc::KdfCosts costs{64, 1, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    auto ours = sc::new_passphrase_slot_with("our passphrase", costs).value();
    auto theirs = sc::new_passphrase_slot_with("their passphrase", costs).value();
    // Only the slot is dropped. The content key stays in the state, so the upload can still seal
    // files.
    if (!c.own_slot) ours.slot.reset();
    {
      // The engine is opened here because the profile's open_engine fills in just the content key,
      // and this test needs the slot in the key state too.
      auto e = qm::sync::SyncEngine::open(p.db_path, p.container, p.app_data / "sync-stage", ours);
      ASSERT_TRUE(e) << e.error().full();
      std::lock_guard lock(p.slot.mu);
      p.slot.engine = std::shared_ptr<qm::sync::SyncEngine>(std::move(*e));
    }
    if (c.artifact == 1 || c.artifact == 2) {
      sc::ArtifactHeader h;
      h.sync_version = "1";
      // The two artifacts differ only in this slot, so nothing else in them can explain why one
      // lets the upload run and the other stops it.
      h.slots = {c.artifact == 1 ? *ours.slot : *theirs.slot};
      h.sticky_flag = true;
      const auto bytes = sc::encode_artifact(h, {});
      qm::test::write_file(p.container / "snapshot.db.enc",
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if (c.artifact == 3) {
      qm::test::write_file(p.container / "snapshot.db.enc", "not an artifact at all");
    }
    AppHandle app;
    const std::string h = p.add_file("f", "files/f.txt", "attached");
    qm::test::LogCapture log;
    upload_blobs_before_sync(app, p.slot, *p.pool);
    EXPECT_EQ(fs::exists(p.blobs / h), c.expect_uploaded);
    // One message is expected in every case: either the upload's summary or the reason it was
    // skipped.
    EXPECT_EQ(log.take_messages(),
              std::vector<std::string>{c.expect_uploaded
                                           ? "Uploaded 1 new blob(s) to the container"
                                           : "Blob upload skipped: the cloud artifact is sealed for another sync key"});
  }
}

}  // namespace
TEST(UploadBlobsBeforeSync, AfterAKeyIsTakenUpBlobsUnderTheOldKeyAreSealedAgain) {
  const sc::KdfCosts costs{64, 1, 1};
  Profile p;
  auto old_key = sc::new_passphrase_slot_with("the old passphrase", costs).value();
  auto new_key = sc::new_passphrase_slot_with("the new passphrase", costs).value();
  const std::string h = p.add_file("f", "files/f.txt", "attached");
  // The blob this device left under the old key.
  ASSERT_TRUE(upload_pending_blobs(p.container, {{"files/f.txt", p.attachments / "files/f.txt", h}}, old_key.content_key));
  {
    auto e = qm::sync::SyncEngine::open(p.db_path, p.container, p.app_data / "sync-stage", new_key);
    ASSERT_TRUE(e) << e.error().full();
    std::lock_guard lock(p.slot.mu);
    p.slot.engine = std::shared_ptr<qm::sync::SyncEngine>(std::move(*e));
  }
  // The blob is read from disk at each call, so the same check works before and after it is sealed
  // again.
  auto opens_under = [&](const sc::Key32& key) {
    const std::string blob = qm::test::read_file(p.blobs / h);
    return sc::decrypt_blob_file(key, h, qm::crypto::as_bytes(blob)).has_value();
  };
  AppHandle app;
  // Without a key taken up, a blob that is there counts as uploaded.
  upload_blobs_before_sync(app, p.slot, *p.pool);
  // The blob is found by its name, the hash of the plaintext, which does not depend on the key.
  // The first pass therefore leaves the old sealing in place.
  EXPECT_FALSE(opens_under(new_key.content_key));

  // The request is a flag outside the profile and the slot, so it outlives this test's objects.
  // The pass has to clear it, or later passes would seal every blob again.
  reseal_blobs_requested().store(true);
  qm::test::LogCapture log;
  upload_blobs_before_sync(app, p.slot, *p.pool);
  EXPECT_TRUE(opens_under(new_key.content_key));
  // The capture began after the first pass, so this one message belongs to the second. A blob
  // sealed again counts as a new upload.
  EXPECT_EQ(log.take_messages(), std::vector<std::string>{"Uploaded 1 new blob(s) to the container"});
  EXPECT_FALSE(reseal_blobs_requested().load()) << "sealed once, not on every pass";
}

}  // namespace qm::blob_sync::test
