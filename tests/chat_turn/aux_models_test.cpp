// The auxiliary model choice over real catalogue rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/chat/aux_models/aux_models.h"
#include "src/db/catalog/model_choice.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

// Resolves the auxiliary models against a migrated database in a temporary folder, filled with one
// model for each state a row can be in. Each test writes a model's row id into settings and checks
// which model comes back, or what stands in when the setting leads nowhere.
class AuxModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db::open_pool((dir_.path() / "d.db").string());
    conn_ = pool_->acquire();
    db::schema::run_migrations(*conn_);
    provider("p-live", "openai", 1);
    provider("p-off", "anthropic", 0);
    provider("p-gone", "gemini", 1);
    // The condition says ?2 because the deletion time is bound first.
    conn_->execute(db::build_soft_delete_sql("providers", "id = ?2"), std::string("2026-01-01T00:00:00+00:00"),
                   std::string("p-gone"));
    model("m-live", "p-live", "gpt-x", 0);
    model("m-deleted", "p-live", "gpt-old", 1);
    model("m-off", "p-off", "claude-x", 0);
    model("m-gone", "p-gone", "gem-x", 0);
  }
  void provider(const std::string& id, const std::string& type, int enabled) {
    conn_->execute(
        "INSERT INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) "
        "VALUES (?, ?, ?, 'http://127.0.0.1:1', ?, 't', 't')",
        id, id, type, enabled);
  }
  void model(const std::string& id, const std::string& provider_id, const std::string& model_id, int deleted) {
    conn_->execute(
        "INSERT INTO models (id, name, provider_id, model_id, is_deleted, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 't', 't')",
        id, id, provider_id, model_id, deleted);
  }
  void set(const std::string& key, const std::string& value) {
    conn_->execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 't')", key, value);
  }

  // Members are destroyed in reverse order, so the connection goes before its pool, and both go
  // before the folder that holds the database file.
  qm::test::TempFolder dir_;
  db::PoolPtr pool_;
  db::PooledConnection conn_;
  // No catalogue row uses this model id, so "llama" in a result shows that the fallback was taken.
  const ModelChoice conversation_{"ollama", "llama", std::nullopt, std::nullopt, std::nullopt};
};

TEST_F(AuxModelTest, SettingResolvesThroughModelAndLiveProvider) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> model_id;
  };
  // A deleted model and a disabled provider still resolve; a soft-deleted provider does not. An
  // empty value, an unknown id and a missing row give nothing either.
  const std::vector<Case> cases = {
      {"m-live", "gpt-x"}, {"m-deleted", "gpt-old"}, {"m-off", "claude-x"},
      {"m-gone", std::nullopt}, {"", std::nullopt}, {"no-such-row", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Clears the row of the case before, or the unset case would still find "no-such-row".
    conn_->execute("DELETE FROM settings WHERE key = 'aux_tiny_model_id'");
    if (c.value) set("aux_tiny_model_id", *c.value);
    auto resolved = catalog::load_model_choice_setting(*conn_, "aux_tiny_model_id");
    EXPECT_EQ(resolved ? std::optional(resolved->model_id) : std::nullopt, c.model_id);
    // Where the setting gives nothing, the tiny model is the conversation's own, so the expected
    // id becomes "llama".
    const auto tiny = resolve_tiny_model(*conn_, conversation_);
    EXPECT_EQ(tiny.model_id, c.model_id.value_or("llama"));
  }
}

TEST_F(AuxModelTest, VisionChoiceAndStatus) {
  // With no vision setting stored, the last argument decides: true gives the conversation's model,
  // false gives none.
  EXPECT_EQ(resolve_vision_model(*conn_, conversation_, true), conversation_);
  EXPECT_FALSE(resolve_vision_model(*conn_, conversation_, false));
  EXPECT_EQ(vision_fallback_status(*conn_).dump(), R"({"available":false,"provider_type":null,"model_id":null})");

  set("aux_vision_model_id", "m-live");
  EXPECT_EQ(resolve_vision_model(*conn_, conversation_, false)->model_id, "gpt-x");
  // The dumped text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(vision_fallback_status(*conn_).dump(), R"({"available":true,"provider_type":"openai","model_id":"gpt-x"})");
}

}  // namespace
}  // namespace qm::chat
