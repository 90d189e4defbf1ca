// Which model reviews: the configured reviewer when the setting resolves, else the
// conversation's own model.

#include <gtest/gtest.h>

#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"
#include "src/db/schema/schema.h"
#include "src/llm/auto_review/reviewer_model.h"
#include "tests/support/temp_folder.h"
#include "tests/support/log_capture.h"

namespace qm::auto_review {
namespace {

// Resolves the reviewer against a real migrated database in a temporary folder. SetUp stores one
// live and one soft-deleted provider with a model each; the test then rewrites the setting through
// set() and compares the resolved choice with the conversation's model. The captured log is part
// of the check: a line about the classifier may appear only when the configured reviewer is used.
class ReviewerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db::open_pool((dir_.path() / "d.db").string());
    conn_ = pool_->acquire();
    db::schema::run_migrations(*conn_);
    for (const char* p : {"p-live", "p-gone"})
      conn_->execute("INSERT INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) "
                     "VALUES (?, ?, 'openai', 'http://127.0.0.1:1', 1, 't', 't')",
                     std::string(p), std::string(p));
    // The timestamp binds to the first parameter and the id to ?2, so the order of the arguments
    // matters.
    conn_->execute(db::build_soft_delete_sql("providers", "id = ?2"), std::string("2026-01-01T00:00:00+00:00"),
                   std::string("p-gone"));
    model("m-live", "p-live", "example-model");
    // The model row itself is not marked deleted, so turning it down depends on looking at its
    // provider.
    model("m-gone", "p-gone", "other-model");
  }
  void model(const std::string& id, const std::string& provider_id, const std::string& model_id) {
    conn_->execute("INSERT INTO models (id, name, provider_id, model_id, is_deleted, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, 0, 't', 't')",
                   id, id, provider_id, model_id);
  }
  // Replaces the row for the key, so each call overrides the one before.
  void set(const std::string& value) {
    conn_->execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('auto_review_model_id', ?, 't')",
                   value);
  }
  std::vector<std::string> lines(test::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& l : capture.take())
      if (l.message.find("classifier") != std::string::npos) out.push_back(l.message);
    return out;
  }

  qm::test::TempFolder dir_;
  db::PoolPtr pool_;
  db::PooledConnection conn_;
  // Its provider type differs from the stored rows, so a fallback cannot be mistaken for the
  // configured model.
  const ModelChoice conversation_{"ollama", "llama", std::nullopt, std::nullopt, std::nullopt};
};

TEST_F(ReviewerModel, TheSettingWinsWhenItResolves) {
  test::LogCapture capture;
  // No settings row exists yet at this point.
  EXPECT_EQ(resolve_auto_review_model(*conn_, conversation_), conversation_);
  set("m-gone");
  EXPECT_EQ(resolve_auto_review_model(*conn_, conversation_), conversation_) << "a deleted provider's model";
  set("");
  // An empty value counts as no setting.
  EXPECT_EQ(resolve_auto_review_model(*conn_, conversation_), conversation_);
  EXPECT_TRUE(lines(capture).empty());

  set("m-live");
  auto reviewer = resolve_auto_review_model(*conn_, conversation_);
  EXPECT_EQ(reviewer.provider_type, "openai");
  // The setting holds the row id "m-live", while the result carries the name the provider knows,
  // "example-model".
  EXPECT_EQ(reviewer.model_id, "example-model");
  EXPECT_EQ(lines(capture), std::vector<std::string>{"🛡️ [auto_review] classifier: configured openai / example-model"});
}

}  // namespace
}  // namespace qm::auto_review
