// A seeded random run on two devices: inserts, edits, soft deletes, natural-key collisions and
// cycles in random order. Once both have cycled to rest, the synced tables are equal row for
// row and every row holds the last edit made to it anywhere.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

struct RowState {
  std::string text;     // title or content
  std::string deleted;  // deleted_at or "<null>"
  std::string updated;
};

class RandomRun {
 public:
  // `racing`: some cycles have the other device run a whole cycle of its own while theirs is
  // about to rename its publication, so either may overwrite a snapshot it has not seen.
  explicit RandomRun(unsigned seed, bool racing = false) : rng_(seed), racing_(racing) {
    auto st = group_state();
    p.a.open(st);
    p.b.open(st);
  }

  // `writes`: clear for the quiet end of a run, where only cycles and publications happen.
  void step(bool writes = true) {
    Device& d = pick() ? p.a : p.b;
    const std::string tag = (&d == &p.a) ? "a" : "b";
    ++clock_;
    switch (writes ? std::uniform_int_distribution<int>(0, 9)(rng_) : 9) {
      case 0:
      case 1: {
        const std::string id = tag + "-c" + std::to_string(clock_);
        d.add_conversation(id, "title " + std::to_string(clock_), clock_);
        convs_[id] = {"title " + std::to_string(clock_), "<null>", stamp(clock_)};
        break;
      }
      case 2: {
        if (auto id = live(d, "conversations")) {
          const auto deleted = cell(d, "SELECT COALESCE(deleted_at, '<null>') FROM conversations WHERE id = ?1", *id);
          d.rename_conversation(*id, "renamed " + std::to_string(clock_), clock_);
          convs_[*id] = {"renamed " + std::to_string(clock_), deleted, stamp(clock_)};
        }
        break;
      }
      case 3: {
        if (auto id = live(d, "conversations")) {
          const auto title = cell(d, "SELECT title FROM conversations WHERE id = ?1", *id);
          d.delete_conversation(*id, clock_);
          convs_[*id] = {title, stamp(clock_), stamp(clock_)};
        }
        break;
      }
      case 4: {
        if (auto conv = live(d, "conversations")) {
          const std::string id = tag + "-m" + std::to_string(clock_);
          d.add_message(id, *conv, "says " + std::to_string(clock_), clock_);
          msgs_[id] = {"says " + std::to_string(clock_), "<null>", stamp(clock_)};
        }
        break;
      }
      case 5: {
        if (auto id = live(d, "messages")) {
          d.app().execute("UPDATE messages SET content = ?2, updated_at = ?3 WHERE id = ?1", *id,
                          "edited " + std::to_string(clock_), stamp(clock_));
          msgs_[*id] = {"edited " + std::to_string(clock_), "<null>", stamp(clock_)};
        }
        break;
      }
      case 6: {
        // The same user name made on both devices before either has seen the other's.
        const std::string name = "user" + std::to_string(clock_);
        p.a.add_user("a-u" + std::to_string(clock_), name, clock_);
        p.b.add_user("b-u" + std::to_string(clock_), name, clock_);
        collided_.insert(name);
        break;
      }
      default: {
        if (racing_ && std::uniform_int_distribution<int>(0, writes ? 4 : 2)(rng_) == 0) {
          // The publication that ends a set-up pass or the exit: it never reads the container.
          auto r = d.engine().republish_snapshot();
          ASSERT_TRUE(r) << r.error().full();
          outcomes_["terminal"]++;
          break;
        }
        Device& other = (&d == &p.a) ? p.b : p.a;
        if (racing_ && pick()) {
          const bool immediate = std::uniform_int_distribution<int>(0, 3)(rng_) != 0;
          const bool raced_write = writes && pick();
          d.engine().set_before_rename([this, &other, immediate, raced_write] {
            if (raced_write) {
              const std::string id = std::string(&other == &p.a ? "a" : "b") + "-r" + std::to_string(++clock_);
              other.add_conversation(id, "raced " + std::to_string(clock_), clock_);
              convs_[id] = {"raced " + std::to_string(clock_), "<null>", stamp(clock_)};
            }
            auto r = other.engine().sync(immediate);
            if (!r) ADD_FAILURE() << r.error().full();
            else outcomes_["raced " + r->outcome]++;
            // A pass that ends in a publication of its own (the set-up commands, the exit).
            if (r && pick()) {
              auto again = other.engine().republish_snapshot();
              if (!again) ADD_FAILURE() << again.error().full();
            }
          });
        }
        auto r = d.engine().sync(std::uniform_int_distribution<int>(0, 3)(rng_) != 0);
        d.engine().set_before_rename(nullptr);
        ASSERT_TRUE(r) << r.error().full();
        outcomes_[r->outcome]++;
      }
    }
  }

  void settle() {
    for (int round = 0; round < 12; ++round) {
      const auto oa = p.a.sync(true).outcome;
      const auto ob = p.b.sync(true).outcome;
      if (oa == "up-to-date" && ob == "up-to-date") {
        rounds_ = round + 1;
        return;
      }
    }
    ADD_FAILURE() << "the devices did not come to rest";
  }

  void check() {
    EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
    EXPECT_EQ(p.a.rows("messages"), p.b.rows("messages"));
    for (const auto& [id, want] : convs_) {
      const auto got = cell(p.a, "SELECT title || '|' || COALESCE(deleted_at, '<null>') || '|' || updated_at FROM conversations WHERE id = ?1", id);
      EXPECT_EQ(got, want.text + "|" + want.deleted + "|" + want.updated) << id;
    }
    for (const auto& [id, want] : msgs_) {
      const auto got = cell(p.a, "SELECT content || '|' || updated_at FROM messages WHERE id = ?1", id);
      EXPECT_EQ(got, want.text + "|" + want.updated) << id;
    }
    // Each device keeps its own user for a name made on both, and the two agree on the rest.
    auto users = [&](Device& d) {
      std::map<std::string, std::string> by_name;
      for (const auto& row : d.rows("users")) {
        const auto first = row.find('|'), second = row.find('|', first + 1);
        const std::string name = row.substr(first + 1, second - first - 1);
        EXPECT_TRUE(by_name.emplace(name, row.substr(0, first)).second) << "two users named " << name;
      }
      return by_name;
    };
    auto ua = users(p.a), ub = users(p.b);
    EXPECT_EQ(ua.size(), collided_.size());
    EXPECT_EQ(ub.size(), collided_.size());
    for (const auto& name : collided_) {
      EXPECT_TRUE(ua[name].starts_with("a-u")) << name;
      EXPECT_TRUE(ub[name].starts_with("b-u")) << name;
    }
  }

  std::map<std::string, int> outcomes_;
  int rounds_ = 0;  // rounds of cycles on both sides that settle() took, the last finding nothing
  Pair p;

 private:
  bool pick() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 0; }
  std::optional<std::string> live(Device& d, const std::string& table) {
    auto rows = d.app().query("SELECT id FROM " + table + " WHERE deleted_at IS NULL ORDER BY id");
    if (rows.empty()) return std::nullopt;
    return rows[std::uniform_int_distribution<std::size_t>(0, rows.size() - 1)(rng_)].get<std::string>(0);
  }
  static std::string cell(Device& d, const std::string& sql, const std::string& id) {
    auto row = d.app().query_opt(sql, id);
    return row ? row->get<std::string>(0) : "<missing>";
  }

  std::mt19937 rng_;
  bool racing_ = false;
  std::int64_t clock_ = 0;
  std::map<std::string, RowState> convs_, msgs_;
  std::set<std::string> collided_;
};

TEST(SyncConvergence, SeededRandomRunEndsEqualWithNoEditLost) {
  for (unsigned seed : {20261218u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRun run(seed);
    for (int i = 0; i < 300; ++i) {
      run.step();
      if (::testing::Test::HasFatalFailure()) return;
    }
    run.settle();
    run.check();
    // The run went through more than one kind of cycle.
    EXPECT_GE(run.outcomes_.size(), 3u);
  }
}

// Publications race: a device renames its snapshot over one it never read, or ends a pass with
// a publication that does not look at the container. Rows may wait for a later cycle, but each
// time nobody writes any more, two rounds of cycles bring both devices to equal tables (a third
// finds nothing to do).
TEST(SyncConvergence, SeededRandomRunWithRacingPublicationsEndsEqual) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRun run(seed, true);
    for (int burst = 0; burst < 8; ++burst) {
      SCOPED_TRACE("burst " + std::to_string(burst));
      for (int i = 0; i < 25; ++i) {
        run.step();
        if (::testing::Test::HasFatalFailure()) return;
      }
      // A quiet end: nobody writes, yet cycles and publications still race.
      for (int i = 0; i < 8; ++i) {
        run.step(false);
        if (::testing::Test::HasFatalFailure()) return;
      }
      run.settle();
      run.check();
      EXPECT_LE(run.rounds_, 3);
    }
    EXPECT_GT(run.outcomes_.size(), 3u);
  }
}

}  // namespace
}  // namespace qm::sync

