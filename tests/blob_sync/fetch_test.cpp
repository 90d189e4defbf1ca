// The conversation blob fetch over a real container, attachments folder and database.
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "src/blob_sync/fetch.h"
#include "tests/blob_sync/fixture.h"
#include "tests/support/log_capture.h"

namespace qm::blob_sync::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using R = BlobFetchResult;

// A conversation whose messages each carry one attachment row; messages are created oldest
// first, and the fetch lists newest first.
struct Conversation {
  // Held by reference, so the Profile must outlive the conversation, and two conversations can
  // share one database and container.
  Profile& p;
  std::string id;
  int n = 0;
  Conversation(Profile& profile, std::string conv) : p(profile), id(std::move(conv)) {
    p.pool->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, 't', ?, ?)", id, ago(0),
                    ago(0));
  }
  // A message with one attachment row: storage path, hash, MIME type and recorded size.
  void attach(const std::string& storage_path, const std::string& hash, const std::string& mime = "text/plain",
              std::int64_t size = 10) {
    // One suffix ties the three rows together: in conversation "c1" the first attachment gets m10,
    // f10 and a10. It is built before the counter moves on the next line.
    const std::string k = id + std::to_string(n);
    // The first attachment is dated 1000 seconds ago, the second 999, and so on. This gives a
    // strict order without waiting between inserts, as long as a conversation stays under 1000
    // attachments.
    const std::string when = ago(1000 - n++);
    p.pool->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, ?, 'user', 'x', ?)",
                    "m" + k, id, when);
    // The size is merely what the row records and need not match the blob's real length, which
    // lets a test claim a huge size without storing it.
    p.pool->execute(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES (?, 'f', ?, ?, ?, ?, ?, ?)",
        "f" + k, size, mime, storage_path, hash, when, when);
    p.pool->execute(
        "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
        "VALUES (?, ?, 'file', ?, ?)",
        "a" + k, "m" + k, "f" + k, when);
  }
  sync::SyncResult<std::vector<R>> fetch() {
    return fetch_blobs_for_conversation(*p.pool, p.container, p.key, p.attachments, id);
  }
};

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no set order, so the names are sorted to allow comparison with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FetchBlobs, FetchedThenCachedAndEveryRowOfTheHashPointsAtTheFile) {
  Profile p;
  const std::string h = p.put_blob("photo bytes");
  Conversation c(p, "c1");
  c.attach("files/original.jpeg", h, "image/jpeg");
  Conversation other(p, "c2");
  // The same hash under another conversation, path and MIME type, to show that a fetch updates
  // rows by hash and not just those of its own conversation.
  other.attach("files/elsewhere.bin", h, "application/octet-stream");

  auto first = c.fetch();
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_THAT(*first, ElementsAre(R{h, "fetched"}));
  const std::string rel = "files/" + h + ".jpeg";
  EXPECT_EQ(qm::test::read_file(p.attachments / rel), "photo bytes");
  for (const auto& row : p.pool->query("SELECT storage_path FROM files WHERE content_hash = ?", h))
    EXPECT_EQ(row.get<std::string>(0), rel);
  EXPECT_THAT(files_in(p.attachments / "files"), ElementsAre(h + ".jpeg"));

  auto second = c.fetch();
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, ElementsAre(R{h, "cached"}));
  // The second conversation never fetched anything itself. It finds the file because the first
  // fetch pointed its row at the stored copy.
  auto third = other.fetch();
  ASSERT_TRUE(third);
  EXPECT_THAT(*third, ElementsAre(R{h, "cached"}));
}

// Every hash gets its own status, so a blob that is damaged, foreign or absent is "gone" without
// failing the call or holding back the others.
TEST(FetchBlobs, StatusPerHashInOrderOfFirstAppearance) {
  Profile p;
  qm::test::LogCapture log;
  const std::string here = sc::content_hash(std::string_view("here"));
  // This content exists as a local file and not in the container, so "cached" can come from
  // nothing but the local copy.
  qm::test::write_file(p.attachments / "files/here.txt", "here");
  const std::string damaged = sc::content_hash(std::string_view("damaged"));
  qm::test::write_file(p.blobs / damaged, "not a blob at all, but long enough");
  const std::string foreign = sc::content_hash(std::string_view("other group"));
  {
    sc::Key32 other_key{};
    // The blob is well formed but sealed under another key, so it fails at decryption, a different
    // path and warning from the damaged one above.
    other_key.fill(7);
    auto sealed = sc::encrypt_blob_file(other_key, foreign, qm::crypto::as_bytes(std::string_view("other group")));
    qm::test::write_file(p.blobs / foreign, std::string(sealed->begin(), sealed->end()));
  }
  const std::string missing = sc::content_hash(std::string_view("missing"));
  const std::string png = p.put_blob("png bytes");
  const std::string unknown = p.put_blob("unknown bytes");
  // The file has the very content of the blob named below, so its hash matches. What rules it out
  // as a local copy is that it lies outside the attachments folder.
  qm::test::write_file(p.home / "secret", "outside the folder");
  const std::string outside = p.put_blob("outside the folder");

  Conversation c(p, "c");
  // Oldest first here; the answer lists the newest first.
  c.attach("/" + (p.home / "secret").relative_path().string(), outside);  // an absolute path outside the folder
  // Two hashes share this storage path. Fetched files are named by hash, so they do not overwrite
  // each other, and with no extension in the path the MIME type supplies one: ".png" for
  // image/png, ".bin" for the unknown type.
  c.attach("files/noext", unknown, "application/x-thing");
  c.attach("files/noext", png, "image/png");
  c.attach("files/missing.txt", missing);
  c.attach("files/foreign.txt", foreign);
  c.attach("files/damaged.txt", damaged);
  c.attach("files/here.txt", here);
  c.attach("files/x.txt", "../../escape");

  auto r = c.fetch();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_THAT(*r, ElementsAre(R{"../../escape", "gone"}, R{here, "cached"}, R{damaged, "gone"}, R{foreign, "gone"},
                              R{missing, "gone"}, R{png, "fetched"}, R{unknown, "fetched"}, R{outside, "fetched"}));
  EXPECT_EQ(qm::test::read_file(p.attachments / ("files/" + png + ".png")), "png bytes");
  EXPECT_EQ(qm::test::read_file(p.attachments / ("files/" + unknown + ".bin")), "unknown bytes");
  // The outside file was neither taken as a local copy nor touched; its MIME type names the copy.
  EXPECT_EQ(qm::test::read_file(p.attachments / ("files/" + outside + ".txt")), "outside the folder");
  EXPECT_EQ(qm::test::read_file(p.home / "secret"), "outside the folder");
  // A hash made of path parts must not lead to a file in the profile's home or in the attachments
  // folder.
  EXPECT_FALSE(fs::exists(p.home / "escape"));
  EXPECT_FALSE(fs::exists(p.attachments / "escape"));

  std::vector<std::string> warns;
  // Other levels are dropped before counting. Just two of the four "gone" hashes warn: the missing
  // blob and the malformed hash do so silently.
  for (auto& l : log.take())
    if (l.level == qm::log::Level::Warn) warns.push_back(l.message);
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], "Blob " + damaged + " is undecodable under the current key");
  EXPECT_THAT(warns[1], HasSubstr("Blob " + foreign + " failed to decrypt; not materializing: "));
}

TEST(FetchBlobs, CountAndByteBudgetsPerCall) {
  Profile p;
  Conversation c(p, "c");
  std::vector<std::string> hashes;
  for (int i = 0; i < 25; ++i) {
    // Each body repeats a different letter, 'a' to 'y', so the 25 hashes are distinct and none is
    // merged with another.
    hashes.push_back(p.put_blob(std::string(1024, static_cast<char>('a' + i))));
    c.attach("files/f" + std::to_string(i) + ".txt", hashes.back());
  }
  auto first = c.fetch();
  ASSERT_TRUE(first);
  // Newest first: the answer's order is the reverse of attaching.
  std::vector<R> want1, want2;
  for (int i = 24; i >= 0; --i) {
    // Index 24 is the newest. One call fetches 20 blobs, so 24 down to 5 are fetched and 4 down to
    // 0 are skipped. The second call fetches those five, which shows that the 20 cached ones use
    // up none of the count.
    const bool early = (24 - i) < 20;
    want1.push_back({hashes[i], early ? "fetched" : "skipped"});
    want2.push_back({hashes[i], early ? "cached" : "fetched"});
  }
  EXPECT_EQ(*first, want1);
  auto second = c.fetch();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, want2);
}

// A missing blob is charged its rows' largest recorded size: over the budget it waits ("skipped"),
// within it it is "gone"; a skipped blob charges nothing, so a later small one still fits.
TEST(FetchBlobs, MissingBlobIsChargedItsRecordedSize) {
  Profile p;
  Conversation c(p, "c");
  const std::string big = sc::content_hash(std::string_view("big"));
  const std::string small = sc::content_hash(std::string_view("small"));
  const std::string present = p.put_blob("present");
  c.attach("files/present.txt", present, "text/plain", 7);
  c.attach("files/small.txt", small, "text/plain", 100);
  // One byte more than a whole call may fetch, so it cannot fit even though it is the newest and
  // is looked at first.
  c.attach("files/big.txt", big, "text/plain", static_cast<std::int64_t>(MAX_FETCH_BYTES_PER_CALL) + 1);
  auto r = c.fetch();
  ASSERT_TRUE(r);
  // Had the skipped blob been charged, nothing would be left for the 100 bytes of the next one or
  // for the present blob after it.
  EXPECT_THAT(*r, ElementsAre(R{big, "skipped"}, R{small, "gone"}, R{present, "fetched"}));
}

TEST(FetchBlobs, TwoFetchesOfOneHashAtOnce) {
  Profile p;
  const std::string body(512 * 1024, 'z');
  const std::string h = p.put_blob(body);
  Conversation c(p, "c");
  c.attach("files/big.bin", h, "application/octet-stream");
  std::vector<sync::SyncResult<std::vector<R>>> results(4);
  {
    // The inner scope ends the threads: a jthread joins when destroyed, so all four slots are
    // written before they are read below. Each thread writes to its own slot, which needs no lock.
    std::vector<std::jthread> threads;
    for (auto& slot : results) threads.emplace_back([&] { slot = c.fetch(); });
  }
  int fetched = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].status == "fetched" || (*r)[0].status == "cached") << (*r)[0].status;
    fetched += (*r)[0].status == "fetched";
  }
  // How many calls fetch depends on timing, as several may find no local copy and write the same
  // bytes. At least one must have done so, and the file has to be whole whichever came last.
  EXPECT_GE(fetched, 1);
  EXPECT_EQ(qm::test::read_file(p.attachments / ("files/" + h + ".bin")), body);
  EXPECT_THAT(files_in(p.attachments / "files"), ElementsAre(h + ".bin"));  // no temporary file left
}

// Trouble with a blob becomes a status, but trouble with the local folder or file is the error of
// the whole call.
TEST(FetchBlobs, FileWorkFailuresFailTheCall) {
  {
    Profile p;
    const std::string h = p.put_blob("bytes");
    Conversation c(p, "c");
    c.attach("files/a.txt", h);
    fs::remove_all(p.attachments / "files");
    // A regular file now holds the folder's name, so the folder cannot be created and the call
    // fails before a blob is stored.
    qm::test::write_file(p.attachments / "files", "a file where the folder belongs");
    auto r = c.fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "provision " + (p.attachments / "files").string());
  }
  {
    Profile p;
    const std::string h = p.put_blob("bytes");
    Conversation c(p, "c");
    c.attach("files/a", h);
    // A folder at the target name: the rename over it fails, and the temporary file goes.
    fs::create_directories(p.attachments / ("files/" + h + ".txt") / "inner");
    auto r = c.fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "materialize blob " + h);
    EXPECT_THAT(files_in(p.attachments / "files"), ElementsAre(h + ".txt"));
  }
}

// The command's body: what it does for each state of the engine slot. A blob that does not
// decode never sets the sync latch: the key state stays and the settings are not written.
TEST(FetchConversationBlobs, SlotStatesAndNoLatch) {
  struct Case {
    const char* name;
    int engine;  // 0 none, 1 without key state, 2 with key
    bool poisoned;
    // Holds either the statuses or the error text, so one table covers both outcomes and the test
    // branches on which one is present.
    std::expected<std::vector<std::string>, std::string> want;  // statuses, or the error
  };
  const std::vector<Case> cases = {
      {"no engine", 0, false, std::vector<std::string>{}},
      {"engine without key state", 1, false, std::vector<std::string>{}},
      {"engine with key", 2, false, std::vector<std::string>{"gone", "fetched"}},
      {"poisoned", 2, true, std::unexpected(std::string("sync engine poisoned"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    if (c.engine) p.open_engine(c.engine == 2);
    // The poisoned case also has an engine with its key, so the error shows that this flag is
    // checked ahead of a fetch that could otherwise succeed.
    p.slot.poisoned = c.poisoned;
    // Known bytes in the key state's place, read back at the end to show that the undecodable blob
    // did not cause them to be changed or removed.
    qm::test::write_file(p.app_data / "sync-ck-chain.bin", "sealed key state");
    const std::string good = p.put_blob("good");
    const std::string bad = sc::content_hash(std::string_view("bad"));
    qm::test::write_file(p.blobs / bad, "QMNOTABLOB and more bytes");
    Conversation conv(p, "c");
    conv.attach("files/good.txt", good);
    // Attached last and so listed first, which is why the expected statuses read "gone" and then
    // "fetched".
    conv.attach("files/bad.txt", bad);
    auto r = fetch_conversation_blobs(p.slot, *p.pool, "c");
    if (!c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.want.error());
    } else {
      ASSERT_TRUE(r) << r.error();
      std::vector<std::string> statuses;
      for (const auto& x : *r) statuses.push_back(x.status);
      EXPECT_EQ(statuses, *c.want);
    }
    // The good blob reaches the attachments folder in one case alone, engine with key and not
    // poisoned. In the others the empty answer or the error must come without any file written.
    EXPECT_EQ(fs::exists(p.attachments / ("files/" + good + ".txt")), c.engine == 2 && !c.poisoned);
    EXPECT_EQ(qm::test::read_file(p.app_data / "sync-ck-chain.bin"), "sealed key state");
    EXPECT_FALSE(fs::exists(p.app_data / "sync-settings.json"));
  }
}

TEST(FetchBlobs, ConversationWithoutAttachmentsTouchesNoContainer) {
  Profile p;
  Conversation c(p, "c");
  c.attach("files/a.txt", "");  // an empty hash is not a blob
  // Called directly in order to pass a container path that does not exist. Success with an empty
  // list, and the path still absent afterwards, show that the call neither needs nor creates the
  // container when there is no hash to look for.
  auto r = fetch_blobs_for_conversation(*p.pool, p.home / "no-container", p.key, p.attachments, "c");
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, IsEmpty());
  EXPECT_FALSE(fs::exists(p.home / "no-container"));
}

}  // namespace
}  // namespace qm::blob_sync::test
