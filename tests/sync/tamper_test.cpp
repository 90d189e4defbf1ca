// A damaged artifact in the container: every flipped byte, cuts, swapped and repeated chunks.
// Each is caught or, in the header's unauthenticated fields, merges the true rows and loses
// nothing; a caught one merges nothing, changes no local row or meta value and leaves the
// engine's key state as it was.
//
// Header bytes by class (n = length of the version text, slot at 43 + n):
//   magic 0-7, format 8-9, version length 10-11, key version 20+n..23+n, slot count 41+n..42+n,
//   payload length 71+n..72+n: format faults, always refused;
//   stream id 24+n..39+n and everything after the header: bound into the chunk keys and tags,
//   always refused;
//   version text 12..11+n, schema version 12+n..19+n, sticky flag 40+n and the slot's salt,
//   costs and payload: not authenticated by the snapshot; a change may alter the plan but the
//   payload still opens only under the true key, so what is merged is the true snapshot.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

struct Local {
  std::vector<std::string> conversations, meta;
};

class SyncTamper : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = group_state();
    p.a.add_conversation("c-remote", "from a", 1);
  }
  void publish() {
    p.a.open(state_);
    p.a.sync();
    good_ = qm::test::read_file(artifact());
    // B: a device of the group with one row of its own, from a pristine copy of its file.
    p.b.add_conversation("c-local", "from b", 2);
    p.b.app().execute("VACUUM INTO ?1", pristine().string());
  }
  fs::path artifact() const { return p.container / "snapshot.db.enc"; }
  fs::path pristine() const { return p.root.path() / "b-pristine.db"; }
  fs::path work() const { return p.root.path() / "b-work.db"; }
  void reset_b() {
    engine_.reset();
    fs::copy_file(pristine(), work(), fs::copy_options::overwrite_existing);
    engine_ = SyncEngine::open(work(), p.container, p.root.path() / "b-stage", state_).value();
  }
  // Read through the engine's own connection: opening the file again for every flip would cost
  // more than the cycle.
  Local local() {
    return {rows_of(engine_->connection(), "SELECT * FROM conversations ORDER BY id"),
            rows_of(engine_->connection(), "SELECT * FROM meta ORDER BY key")};
  }
  static std::vector<std::string> rows_of(Db& db, const std::string& sql) {
    auto s = db.prepare(sql).value();
    std::vector<std::string> out;
    while (s.step().value()) {
      std::string row;
      for (int i = 0; i < s.columns(); ++i) row += (i ? "|" : "") + (s.is_null(i) ? std::string("<null>") : s.text(i));
      out.push_back(row);
    }
    return out;
  }
  void put(const std::string& bytes) {
    std::ofstream out(artifact(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Runs one cycle of B over `bytes`; true when it succeeded (and then checks nothing was lost).
  bool cycle_over(const std::string& bytes, const std::string& what) {
    put(bytes);
    const Local before = local();
    auto r = engine_->sync(true);
    if (!r) {
      const Local after = local();
      EXPECT_EQ(after.conversations, before.conversations) << what;
      EXPECT_EQ(after.meta, before.meta) << what;
      EXPECT_EQ(engine_->crypto_state()->content_key, state_.content_key) << what;
      EXPECT_EQ(engine_->crypto_state()->slot, state_.slot) << what;
      return false;
    }
    const auto rows = local().conversations;
    EXPECT_EQ(rows.size(), 2u) << what;
    EXPECT_TRUE(rows.size() == 2 && rows[0].starts_with("c-local|from b|") && rows[1].starts_with("c-remote|from a|"))
        << what;
    reset_b();
    return true;
  }

  Pair p;
  sc::SyncCryptoState state_;
  std::string good_;
  std::unique_ptr<SyncEngine> engine_;
};

TEST_F(SyncTamper, EveryFlippedByteIsCaughtOrLosesNothing) {
  publish();
  reset_b();
  ASSERT_TRUE(cycle_over(good_, "untouched"));
  const auto parsed = sc::parse_artifact_header(qm::crypto::as_bytes(good_)).value();
  const std::size_t n = parsed.header.sync_version.size();
  const std::size_t header_len = parsed.length;
  ASSERT_EQ(header_len, 43 + n + 30 + 60);
  auto unauthenticated = [&](std::size_t i) {
    return (i >= 12 && i < 20 + n) || i == 40 + n || (i >= 43 + n && i < 43 + n + 28) ||
           (i >= 43 + n + 30 && i < header_len);
  };
  std::size_t refused = 0, merged = 0;
  for (std::size_t i = 0; i < good_.size(); ++i) {
    std::string bad = good_;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    const bool ok = cycle_over(bad, "byte " + std::to_string(i));
    if (ok) {
      ++merged;
      EXPECT_TRUE(unauthenticated(i)) << "byte " << i << " changed and still merged";
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, good_.size() - header_len);  // every payload byte at least
  EXPECT_LE(merged, header_len);
}

TEST_F(SyncTamper, AuthenticatedHeaderFieldsFailWithTheirKinds) {
  publish();
  reset_b();
  const std::size_t n = sc::parse_artifact_header(qm::crypto::as_bytes(good_)).value().header.sync_version.size();
  struct Case {
    const char* field;
    std::size_t offset;
    sc::ErrorKind kind;
  };
  const Case cases[] = {{"magic", 0, sc::ErrorKind::Corrupt},          {"format", 8, sc::ErrorKind::UnsupportedFormat},
                        {"key version", 20 + n, sc::ErrorKind::Corrupt}, {"stream id", 24 + n, sc::ErrorKind::Auth},
                        {"stream id end", 39 + n, sc::ErrorKind::Auth},  {"slot count", 41 + n, sc::ErrorKind::Corrupt},
                        {"first chunk tag", good_.size() - 1, sc::ErrorKind::Auth}};
  for (const auto& c : cases) {
    std::string bad = good_;
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x01);
    put(bad);
    auto r = engine_->sync(true);
    ASSERT_FALSE(r) << c.field;
    EXPECT_TRUE(r.error().is(c.kind)) << c.field << ": " << r.error().full();
  }
}

TEST_F(SyncTamper, CutsSwapsAndRepeatsOfChunksAreRefused) {
  // Enough incompressible text for several chunks.
  std::string big;
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245 + 12345;
    big += static_cast<char>('a' + (x >> 16) % 26);
  }
  p.a.add_message("m-big", "c-remote", big, 3);
  publish();
  reset_b();
  const std::size_t header = sc::parse_artifact_header(qm::crypto::as_bytes(good_)).value().length;
  const std::size_t rec = 4 + 65552;
  ASSERT_GT(good_.size(), header + 2 * rec);
  const std::string head = good_.substr(0, header);
  const std::string r0 = good_.substr(header, rec), r1 = good_.substr(header + rec, rec),
                    rest = good_.substr(header + 2 * rec);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"header only", head},
      {"cut inside the header", good_.substr(0, header - 5)},
      {"cut at a chunk boundary", head + r0 + r1},
      {"cut inside a chunk", good_.substr(0, good_.size() - 7)},
      {"first two chunks swapped", head + r1 + r0 + rest},
      {"first chunk repeated", head + r0 + r0 + r1 + rest},
      {"a chunk dropped", head + r0 + rest},
      {"last chunk repeated", good_ + good_.substr(good_.size() - (good_.size() - header) % rec)},
      {"empty file", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(cycle_over(c.bytes, c.name)) << c.name;
  EXPECT_TRUE(cycle_over(good_, "untouched"));
}

TEST_F(SyncTamper, ArtifactOfAnotherStreamIdSpliced) {
  publish();
  // A second publication of the same database: same key, new stream id.
  p.a.rename_conversation("c-remote", "renamed", 5);
  p.a.sync();
  const std::string second = qm::test::read_file(artifact());
  const std::size_t h1 = sc::parse_artifact_header(qm::crypto::as_bytes(good_)).value().length;
  const std::size_t h2 = sc::parse_artifact_header(qm::crypto::as_bytes(second)).value().length;
  reset_b();
  EXPECT_FALSE(cycle_over(good_.substr(0, h1) + second.substr(h2), "second payload behind the first header"));
  EXPECT_FALSE(cycle_over(second.substr(0, h2) + good_.substr(h1), "first payload behind the second header"));
}

}  // namespace
}  // namespace qm::sync
