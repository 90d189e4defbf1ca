// Model store over a real database: stable ids per pair, refresh and revive on create, live-only
// updates, the two deletion markers in the lists.

#include "tests/store_catalog/fixture.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/ids/uuid.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"

namespace qm::catalog {
namespace {

class ModelStore : public test::CatalogDb {
 protected:
  void SetUp() override {
    CatalogDb::SetUp();
    provider_id = create_provider_record(*main, test::provider_req("Mine", "custom")).id;
  }
  // Fills in only the name and the pair that identifies a model. Description and star stay unset,
  // which lets a second create with this request show that both are reset rather than kept.
  CreateModelRequest req(std::string model, std::string name = "Name") {
    CreateModelRequest r;
    r.name = std::move(name);
    r.provider_id = provider_id;
    r.model_id = std::move(model);
    return r;
  }
  std::string provider_id;
};

TEST_F(ModelStore, SamePairTwiceIsOneRowWithItsStableId) {
  auto r1 = req("llama3:8b");
  r1.description = "first";
  r1.is_starred = true;
  auto first = create_or_restore_model(*main, r1);
  EXPECT_EQ(first.id, model_stable_id(provider_id, "llama3:8b"));
  // The check above would still pass if the id formula changed in both places. This one pins the
  // formula itself: a version 5 UUID over a fixed namespace and the provider id followed by the
  // model id. Changing the namespace, the prefix or the order of the parts would give every known
  // pair a new id.
  EXPECT_EQ(first.id, qm::uuid_v5("6f9619ff-8b86-d011-b42d-00c04fc964ff",
                                  "quillmere.model." + provider_id + ".llama3:8b"));
  EXPECT_TRUE(first.is_starred);

  auto second = create_or_restore_model(*main, req("llama3:8b", "Renamed"));
  EXPECT_EQ(second.id, first.id);
  // Creating the pair again is an update of the row: id and created_at stay, while the content
  // comes from the new request.
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.name, "Renamed");
  EXPECT_FALSE(second.description);  // a request without one clears it
  EXPECT_FALSE(second.is_starred);
  EXPECT_EQ(load_all_models(*main).size(), 1u);
}

TEST_F(ModelStore, DeleteThenCreateRevivesTheSameRow) {
  auto made = create_or_restore_model(*main, req("m1"));
  soft_delete_model(*main, made.id);

  // load_model returns a tombstone with its flag set, while load_models leaves it out, so a caller
  // that loads by id has to look at is_deleted itself.
  auto dead = load_model(*main, made.id);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(dead->is_deleted);
  EXPECT_FALSE(dead->is_starred);
  EXPECT_TRUE(load_models(*main).empty());

  auto back = create_or_restore_model(*main, req("m1", "Back"));
  EXPECT_EQ(back.id, made.id);
  EXPECT_EQ(back.created_at, made.created_at);
  EXPECT_FALSE(back.is_deleted);
  EXPECT_EQ(back.name, "Back");
  // Deletion is marked twice, in is_deleted and in deleted_at. The column is read by SQL because a
  // revival that reset only the flag would leave the row out of load_models.
  auto deleted_at = main->query_one("SELECT deleted_at FROM models WHERE id = ?", made.id);
  EXPECT_TRUE(deleted_at.is_null(0));
  EXPECT_EQ(load_models(*main).size(), 1u);
}

TEST_F(ModelStore, UpdatesTouchLiveRowsOnly) {
  auto made = create_or_restore_model(*main, req("m1"));
  auto r = req("m1", "Changed");
  r.description = "d";
  auto changed = save_model_fields(*main, made.id, r);
  EXPECT_EQ(changed.name, "Changed");
  EXPECT_EQ(changed.description, std::optional<std::string>("d"));

  soft_delete_model(*main, made.id);
  try {
    save_model_fields(*main, made.id, req("m1", "Ghost"));
    FAIL() << "a tombstone must not take new content";
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Model not found");
  }
  // The name is still the one from the last accepted update, which shows both that the refused
  // save wrote nothing and that deleting a model keeps its name.
  EXPECT_EQ(load_model(*main, made.id)->name, "Changed");
  EXPECT_THROW(save_model_fields(*main, "no-such-id", req("m1")), db::StoreError);
  // Deleting an unknown id is silently accepted, whereas saving to one throws.
  EXPECT_NO_THROW(soft_delete_model(*main, "no-such-id"));
}

TEST_F(ModelStore, MarkersDecideTheLists) {
  auto a = create_or_restore_model(*main, req("a"));
  auto b = create_or_restore_model(*main, req("b"));
  auto c = create_or_restore_model(*main, req("c"));
  // Sets the flag but not deleted_at, a state that soft_delete_model does not leave behind.
  // load_models goes by deleted_at, so of the three rows a and b are listed and only c drops out;
  // b is listed with is_deleted true.
  main->execute("UPDATE models SET is_deleted = 1 WHERE id = ?", b.id);  // marked only
  soft_delete_model(*main, c.id);
  auto live = load_models(*main);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, a.id);
  EXPECT_EQ(live[1].id, b.id);
  EXPECT_TRUE(live[1].is_deleted);
  EXPECT_EQ(load_all_models(*main).size(), 3u);

  // A marked-only row counts as dead for create: it is revived, not duplicated.
  auto revived = create_or_restore_model(*main, req("b"));
  EXPECT_EQ(revived.id, b.id);
  EXPECT_FALSE(revived.is_deleted);
}

TEST_F(ModelStore, MovedRowLeavesItsIdToTheOldPairOnceDead) {
  auto made = create_or_restore_model(*main, req("old"));
  // The row now holds the model id "new" but keeps the id derived from "old". Creating "old" later
  // computes that same id and meets this row, which by then is dead and has to give way. The count
  // of one at the end shows that no second row was left beside it.
  save_model_fields(*main, made.id, req("new"));
  soft_delete_model(*main, made.id);
  auto again = create_or_restore_model(*main, req("old"));
  EXPECT_EQ(again.id, made.id);
  EXPECT_EQ(again.model_id, "old");
  EXPECT_EQ(load_all_models(*main).size(), 1u);
}

TEST_F(ModelStore, AFailedInsertKeepsTheTombstoneItWouldReplace) {
  auto made = create_or_restore_model(*main, req("old"));
  save_model_fields(*main, made.id, req("new"));
  soft_delete_model(*main, made.id);
  // The trigger makes any insert into models fail, so the create breaks off at the point where the
  // tombstone has to be replaced. If its removal were not undone together with the insert, the row
  // would be gone below.
  main->execute("CREATE TRIGGER no_models BEFORE INSERT ON models BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(create_or_restore_model(*main, req("old")), db::DbError);
  // A failed create must also close its transaction; otherwise later statements on this connection
  // would run inside it.
  EXPECT_FALSE(main->in_transaction());
  auto kept = load_model(*main, made.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->model_id, "new");
  EXPECT_TRUE(kept->is_deleted);
}

// Callers on their own connections adding the same model at once: one row, no failure.
TEST_F(ModelStore, SimultaneousCreatesOfOnePairMakeOneRow) {
  // A fresh model id per round means that the four threads start each time with no row for the
  // pair, which is when two inserts can collide.
  for (int round = 0; round < 10; ++round) {
    const std::string model = "m" + std::to_string(round);
    // The count must equal the number of threads, or the wait never ends.
    std::latch start(4);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        try {
          // Taken before the latch, so waiting for a connection does not spread the creates out in
          // time. No thread gives its connection back before all have arrived, so the pool must be
          // able to lend four at once.
          auto conn = main_pool->acquire();
          start.arrive_and_wait();
          create_or_restore_model(*conn, req(model));
        } catch (const std::exception&) {
          // An exception that left the thread function would end the whole process, so it is
          // counted here and judged after the join.
          ++failures;
        }
      });
    }
    // The threads hold references to this round's latch, counter and model id, so they must have
    // finished before the counter is read and the round's locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0) << model;
    EXPECT_EQ(main->query_scalar<std::int64_t>("SELECT COUNT(*) FROM models WHERE model_id = ?", model), 1);
  }
}

}  // namespace
}  // namespace qm::catalog
