// Reading a model choice over real catalogue rows: the provider's key comes back in clear text,
// a deleted model still names its choice, and each missing row is told apart.

#include "tests/store_catalog/fixture.h"

#include "src/db/catalog/model_choice.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/settings.h"
#include "tests/store_catalog/key_environment.h"

namespace qm::catalog {
namespace {

// The tests compare this text whole, so a masked or still encrypted key in a choice would not
// match.
constexpr const char* kChoiceKey = "sk-choice-0123456789abcdefXYZW";

class ModelChoiceRead : public test::CatalogDb {
 protected:
  // The skip leaves SetUp before the base set-up and the creates below, and gtest then runs no
  // test body. The choice is expected to carry the key as stored and decrypted, so a key store
  // must be there.
  void SetUp() override {
    if (test::keychain_down_run()) GTEST_SKIP() << "runs with an available key store";
    CatalogDb::SetUp();
    auto req = test::provider_req("Mine", "custom");
    req.api_key = kChoiceKey;
    req.base_url = "http://127.0.0.1:1/v1";
    req.api_style = "chat_completions";
    const std::string provider = create_provider_record(*main, req).id;
    live = create_or_restore_model(*main, test::model_req("Live", provider, "m-live")).id;
    deleted = create_or_restore_model(*main, test::model_req("Old", provider, "m-old")).id;
    // Only the model is deleted and its provider stays live, so the choice can still be filled
    // from both rows.
    soft_delete_model(*main, deleted);

    const std::string gone_provider = create_provider_record(*main, test::provider_req("Gone", "custom")).id;
    // The model is added while its provider is still live, and the provider is deleted afterwards.
    // The lookup thus finds a model row and must report Provider, not Model, as the gap.
    orphan = create_or_restore_model(*main, test::model_req("Orphan", gone_provider, "m-orphan")).id;
    soft_delete_provider(*main, gone_provider);
  }
  std::string live, deleted, orphan;
};

TEST_F(ModelChoiceRead, ModelRowsAndTheirGaps) {
  const providers::ModelChoice expected_live{"custom", "m-live", kChoiceKey, "http://127.0.0.1:1/v1", "chat_completions"};
  struct Case {
    std::string row;
    std::optional<std::string> model_id;  // none: a gap
    // Read only when model_id is empty; the rows that expect a choice leave it at its default.
    ModelChoiceGap gap = ModelChoiceGap::Model;
  };
  const std::vector<Case> cases = {
      {live, "m-live"},
      {deleted, "m-old"},
      {orphan, std::nullopt, ModelChoiceGap::Provider},
      {"no-such-row", std::nullopt, ModelChoiceGap::Model},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto choice = load_model_choice(*main, c.row);
    // This has to be an ASSERT: a choice returned where a gap is expected would go on to
    // dereference an empty model_id below.
    ASSERT_EQ(choice.has_value(), c.model_id.has_value());
    if (!choice) {
      EXPECT_EQ(choice.error(), c.gap);
      continue;
    }
    EXPECT_EQ(choice->model_id, *c.model_id);
    if (c.row == live) {
      EXPECT_EQ(*choice, expected_live);
    }
  }
}

TEST_F(ModelChoiceRead, SettingNamesAModelRow) {
  const std::string key = "aux_tiny_model_id";
  EXPECT_FALSE(load_model_choice_setting(*main, key));  // unset
  // Each pass overwrites the same setting, and the live row comes last, so a good value must take
  // effect after three that name nothing usable.
  for (const auto& [value, model_id] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"", std::nullopt}, {orphan, std::nullopt}, {"no-such-row", std::nullopt}, {live, "m-live"}}) {
    SCOPED_TRACE(value);
    write_setting(*main, key, value);
    auto choice = load_model_choice_setting(*main, key);
    // The result is reduced to an optional model id, so any gap counts as nullopt; which gap it
    // was is not checked here.
    EXPECT_EQ(choice ? std::optional(choice->model_id) : std::nullopt, model_id);
    if (choice) {
      EXPECT_EQ(choice->api_key, std::optional<std::string>(kChoiceKey));
    }
  }
}

}  // namespace
}  // namespace qm::catalog
