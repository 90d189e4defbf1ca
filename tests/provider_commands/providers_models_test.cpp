// Provider and model commands through the real program: masked keys in every answer and
// encrypted keys at rest, stable ids that survive delete and create again, and the exact
// error texts.

#include <gtest/gtest.h>

#include "src/db/sqlite/ids_time.h"
#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

const std::string kKey = "sk-test-0123456789abcdef";
// The mask keeps the "sk-" start and the last four characters. Tests compare against this literal,
// so changing the key above means changing its tail here too.
const std::string kMasked = "sk-...cdef";

// Without a key argument the field is left out entirely, which is a different request from sending
// an empty one: an absent key keeps what is stored, an empty one clears it.
json provider_req(const std::string& type, std::optional<std::string> key = std::nullopt) {
  json r = {{"name", "P " + type}, {"provider_type", type}, {"base_url", "http://127.0.0.1:9/v1"}};
  if (key) r["api_key"] = *key;
  return r;
}

// Reads the column directly, past the masking done by the commands. A missing row and a NULL key
// both give nullopt, so a caller has to know that the row exists.
std::optional<std::string> stored_key(Bridge& b, const std::string& id) {
  for (const auto& r : b.db().query("SELECT api_key FROM providers WHERE id = ?1", id))
    return r.get<std::optional<std::string>>(0);
  return std::nullopt;
}

class Providers : public ::testing::Test {
 protected:
  Bridge b;
};

TEST_F(Providers, KeysAreMaskedInEveryAnswerAndEncryptedAtRest) {
  json p = b.ok("create_provider", {{"req", provider_req("custom", kKey)}});
  const std::string id = p["id"];
  EXPECT_EQ(p["api_key"], kMasked);
  EXPECT_EQ(p["is_enabled"], true);
  EXPECT_EQ(p["created_at"], p["updated_at"]);
  EXPECT_EQ(b.ok("get_provider", {{"id", id}})["api_key"], kMasked);
  // Stays false both when the provider is missing from the list and when its key is shown in
  // another form, so one check covers both.
  bool listed = false;
  for (const auto& row : b.ok("list_providers"))
    if (row["id"] == id) listed = (row["api_key"] == kMasked);
  EXPECT_TRUE(listed);
  const auto cipher = stored_key(b, id);
  // A fatal check, because the next lines dereference the value.
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->find(kKey), std::string::npos);
  // The tail is searched for as well, since the mask shows it: not even the visible part of the
  // key may appear in the stored text.
  EXPECT_EQ(cipher->find("cdef"), std::string::npos);

  // The edit form sends the mask back: the stored key stays, byte for byte.
  json upd = provider_req("custom", kMasked);
  upd["description"] = "edited";
  json after = b.ok("update_provider", {{"id", id}, {"req", upd}});
  EXPECT_EQ(after["api_key"], kMasked);
  EXPECT_EQ(after["description"], "edited");
  EXPECT_EQ(stored_key(b, id), cipher);

  // A new key replaces it; the empty text clears it.
  after = b.ok("update_provider", {{"id", id}, {"req", provider_req("custom", "sk-other-9999999999990000")}});
  EXPECT_EQ(after["api_key"], "sk-...0000");
  // Compared with the first stored value, so the new mask above cannot come from a change in the
  // answer alone.
  EXPECT_NE(stored_key(b, id), cipher);
  after = b.ok("update_provider", {{"id", id}, {"req", provider_req("custom", "")}});
  EXPECT_TRUE(after["api_key"].is_null());
  EXPECT_FALSE(stored_key(b, id));
}

TEST_F(Providers, BuiltInTypesKeepTheirStableIdThroughDeleteAndCreateAgain) {
  // For a built-in type the id follows from the type name alone. That is why a second create lands
  // on the same row and why the id can be computed here before the provider exists.
  const std::string stable = db::deterministic_id("quillmere.provider.openai");
  json first = b.ok("create_provider", {{"req", provider_req("openai", kKey)}});
  EXPECT_EQ(first["id"], stable);
  // A second create of the same type updates in place; an absent description becomes null.
  json req = provider_req("openai");
  req["name"] = "Renamed";
  req["is_enabled"] = false;
  // Create acts as an update when the row is live: name and enabled flag take the new values,
  // while the creation time and the key that was not sent stay.
  json second = b.ok("create_provider", {{"req", req}});
  EXPECT_EQ(second["id"], stable);
  EXPECT_EQ(second["name"], "Renamed");
  EXPECT_EQ(second["is_enabled"], false);
  EXPECT_EQ(second["api_key"], kMasked);  // an absent key keeps the stored one
  EXPECT_EQ(second["created_at"], first["created_at"]);

  EXPECT_TRUE(b.ok("delete_provider", {{"id", stable}}).is_null());
  EXPECT_TRUE(b.ok("get_provider", {{"id", stable}}).is_null());
  // A tombstone never gets content back through an update.
  EXPECT_EQ(b.error("update_provider", {{"id", stable}, {"req", provider_req("openai", kKey)}}), "Provider not found");
  // Read straight from the table because get_provider answers null for a deleted provider,
  // although its row is still there.
  for (const auto& r : b.db().query("SELECT provider_type, api_key, base_url FROM providers WHERE id = ?1", stable)) {
    EXPECT_EQ(r.get<std::string>(0), "");
    EXPECT_FALSE(r.get<std::optional<std::string>>(1));
    EXPECT_FALSE(r.get<std::optional<std::string>>(2));
  }
  // The same kind of request as the second create, also without a key, but now against a deleted
  // row. The id and the first creation time come back; the key does not, where the live row had
  // kept it.
  json again = b.ok("create_provider", {{"req", provider_req("openai")}});
  EXPECT_EQ(again["id"], stable);
  EXPECT_EQ(again["created_at"], first["created_at"]);
  EXPECT_TRUE(again["api_key"].is_null());  // the tombstone's key was wiped

  // Custom providers are new rows each time.
  json c1 = b.ok("create_provider", {{"req", provider_req("custom")}});
  json c2 = b.ok("create_provider", {{"req", provider_req("custom")}});
  EXPECT_NE(c1["id"], c2["id"]);
  // The version digit of the UUID: custom providers get fresh time-ordered ids and not ids derived
  // from their type, so any number of them can coexist.
  EXPECT_EQ(c1["id"].get<std::string>()[14], '7');
}

TEST_F(Providers, ArgumentAndStoreErrorsAnswerTheirExactTexts) {
  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  // The texts separate several stages: an argument missing altogether, a field missing inside it,
  // a wrong type, and a row that is not there. An array is taken as the fields in order, so it is
  // refused for having 2 elements instead of 7 and not for being an array.
  const std::vector<Case> cases = {
      {"create_provider", json::object(),
       "invalid args `req` for command `create_provider`: command create_provider missing required key req"},
      {"create_provider", {{"req", {{"provider_type", "custom"}}}},
       "invalid args `req` for command `create_provider`: missing field `name`"},
      {"create_provider", {{"req", json::array({"a", "custom"})}},
       "invalid args `req` for command `create_provider`: invalid length 2, expected struct "
       "CreateProviderRequest with 7 elements"},
      {"create_provider", {{"req", "x"}},
       "invalid args `req` for command `create_provider`: invalid type: string \"x\", expected struct "
       "CreateProviderRequest"},
      {"update_provider", {{"req", provider_req("custom")}},
       "invalid args `id` for command `update_provider`: command update_provider missing required key id"},
      {"update_provider", {{"id", "nope"}, {"req", provider_req("custom")}}, "Provider not found"},
      {"get_provider", {{"id", 5}}, "invalid args `id` for command `get_provider`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.error(c.command, c.args), c.text) << c.command << " " << c.args.dump();
  // Reading or deleting an unknown id is not an error and answers null, while the update in the
  // table above reports it.
  EXPECT_TRUE(b.ok("get_provider", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(b.ok("delete_provider", {{"id", "nope"}}).is_null());
}

TEST_F(Providers, ModelsKeepTheirIdAndFirstCreationTimeThroughDeleteAndCreateAgain) {
  const std::string provider = b.ok("create_provider", {{"req", provider_req("custom")}})["id"];
  json req = {{"name", "GPT 4o"}, {"provider_id", provider}, {"model_id", "gpt-4o"}, {"description", "d"},
              {"is_starred", true}};
  json m = b.ok("create_model", {{"req", req}});
  // The id is built from the provider id and the model_id; the display name plays no part. The
  // same pair therefore always leads back to the same row, which the rest of this test depends on.
  EXPECT_EQ(m["id"], db::deterministic_id("quillmere.model." + provider + ".gpt-4o"));
  EXPECT_EQ(m["created_at"], m["updated_at"]);
  EXPECT_EQ(m["is_starred"], true);
  EXPECT_EQ(m["is_deleted"], false);

  EXPECT_TRUE(b.ok("delete_model", {{"id", m["id"]}}).is_null());
  // Unlike get_provider, get_model still returns a deleted row, marked as such and with its
  // description and star reset.
  json tomb = b.ok("get_model", {{"id", m["id"]}});
  EXPECT_EQ(tomb["is_deleted"], true);
  EXPECT_TRUE(tomb["description"].is_null());
  EXPECT_EQ(tomb["is_starred"], false);
  // The two lists differ exactly in the tombstone: the plain one hides it, the other still counts
  // it.
  EXPECT_EQ(b.ok("list_models").size(), 0u);
  ASSERT_EQ(b.ok("list_all_models").size(), 1u);

  // A tombstone never gets content back through an update.
  EXPECT_EQ(b.error("update_model", {{"id", m["id"]}, {"req", req}}), "Model not found");
  EXPECT_TRUE(b.ok("get_model", {{"id", m["id"]}})["description"].is_null());

  // Leaving the star out shows that the revived model starts from the default. The first create
  // had set it to true, so an old value surviving the delete would be visible.
  req.erase("is_starred");
  json back = b.ok("create_model", {{"req", req}});
  EXPECT_EQ(back["id"], m["id"]);
  EXPECT_EQ(back["created_at"], m["created_at"]);
  EXPECT_EQ(back["is_deleted"], false);
  EXPECT_EQ(back["is_starred"], false);
  EXPECT_EQ(back["description"], "d");

  // Created again while live: the same row, its fields overwritten.
  req.erase("description");
  // An absent description is written as null, so create replaces optional fields instead of
  // merging them. This differs from a provider's absent key, which is kept.
  json same = b.ok("create_model", {{"req", req}});
  EXPECT_EQ(same["id"], m["id"]);
  EXPECT_TRUE(same["description"].is_null());
  EXPECT_EQ(b.ok("list_models").size(), 1u);

  // An update may change the model_id itself, and the row keeps its first creation time.
  json moved = b.ok("update_model", {{"id", m["id"]}, {"req", {{"name", "N"}, {"provider_id", provider}, {"model_id", "gpt-4.1"}}}});
  EXPECT_EQ(moved["model_id"], "gpt-4.1");
  EXPECT_EQ(moved["created_at"], m["created_at"]);
}

TEST_F(Providers, ModelCommandErrorsAnswerTheirExactTexts) {
  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  // A complete, well-formed body, so the update cases that use it can fail only because of the id.
  // No provider "p" is created here, yet the unknown model is what gets reported.
  const json full = {{"name", "n"}, {"provider_id", "p"}, {"model_id", "m"}};
  const std::vector<Case> cases = {
      {"create_model", {{"req", {{"name", "n"}, {"model_id", "m"}}}},
       "invalid args `req` for command `create_model`: missing field `provider_id`"},
      {"create_model", {{"req", {{"name", "n"}, {"provider_id", "p"}, {"model_id", "m"}, {"is_starred", "yes"}}}},
       "invalid args `req` for command `create_model`: invalid type: string \"yes\", expected a boolean"},
      {"update_model", {{"req", full}},
       "invalid args `id` for command `update_model`: command update_model missing required key id"},
      {"update_model", {{"id", "nope"}, {"req", full}}, "Model not found"},
      {"get_model", json::object(), "invalid args `id` for command `get_model`: command get_model missing required key id"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.error(c.command, c.args), c.text) << c.command << " " << c.args.dump();
  EXPECT_TRUE(b.ok("get_model", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(b.ok("delete_model", {{"id", "nope"}}).is_null());
}

}  // namespace
}  // namespace qm::library_test
