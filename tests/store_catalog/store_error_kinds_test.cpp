// The refusals of both stores over one real database: each is a db::StoreError whose kind says
// what went wrong, and whose text stays the store's own (the stores' tests check each text in
// full; here the start of it names the case).

#include "tests/store_catalog/fixture.h"

#include <functional>

#include "src/db/catalog/assistants.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/presets.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/tools.h"
#include "src/db/catalog/users.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/db/sqlite/store_error.h"
#include "tests/store_catalog/key_environment.h"

namespace qm::catalog {
namespace store_refusals {
namespace {

using db::StoreError;
using Kind = db::StoreError::Kind;

// One refusal: the call that should throw, and the kind and opening words of the error it should
// throw.
struct RefusalCase {
  const char* what;
  std::function<void(db::Connection&)> run;
  Kind kind;
  // An owned string and not a const char*, because one row builds its text at run time from the id
  // of a message.
  std::string text_start;
};

// Turns a kind into a word so that a failed comparison reads as, say, Conflict against NotFound.
// There is no default label, which lets compilers that check switches over enums point out a kind
// added later.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::NotFound: return "NotFound";
    case Kind::InvalidInput: return "InvalidInput";
    case Kind::Conflict: return "Conflict";
    case Kind::Encryption: return "Encryption";
    case Kind::Inconsistent: return "Inconsistent";
  }
  return "?";
}

// Makes every row written to `table` on this connection vanish at once, so the store's read
// after its own write finds nothing.
void vanish_after_insert(db::Connection& conn, const std::string& table) {
  // A TEMP trigger belongs to this connection and stays until it is dropped or the connection
  // closes, so later inserts into the same table vanish too. It lives in the temp schema, hence
  // the explicit `main.` for the table. The name is joined into the SQL because identifiers cannot
  // be bound as parameters.
  conn.execute("CREATE TEMP TRIGGER vanish_" + table + " AFTER INSERT ON main." + table +
               " BEGIN DELETE FROM " + table + " WHERE id = NEW.id; END");
}

class StoreRefusals : public test::CatalogDb {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the database is not set up for a skipped test.
    // gtest still calls TearDown afterwards.
    if (test::keychain_down_run()) GTEST_SKIP() << "runs with an available key store";
    CatalogDb::SetUp();
  }
  void TearDown() override {
    // Clears the failure set by the provider key row. Doing it here covers a test that ends early
    // too; otherwise the failure could carry over into later tests of the same process.
    keys::inject_encryption_failure(std::nullopt);
    CatalogDb::TearDown();
  }
};

// All rows run in order on one connection and share the records made first, so a row must not
// disturb what a later one relies on.
TEST_F(StoreRefusals, EachRefusalCarriesItsKind) {
  db::Connection& conn = *main;
  // Written by plain SQL to get is_system = 1 under the fixed id `sys`, which the system preset
  // row can then name.
  conn.execute(
      "INSERT INTO model_parameter_presets (id, name, is_system, is_default, created_at, "
      "updated_at) VALUES ('sys', 'System', 1, 0, 'x', 'x')");
  CreateModelParameterPresetRequest preset_req;
  preset_req.name = "Default";
  preset_req.is_default = true;
  const auto default_preset = insert_preset(conn, preset_req);
  preset_req.name = "Used";
  // The request object is reused, so the flag has to be put back. Otherwise `Used` would also ask
  // to be the default, and deleting it could be refused for that reason instead of for being in
  // use.
  preset_req.is_default = false;
  const auto used_preset = insert_preset(conn, preset_req);
  const auto provider = create_provider_record(conn, test::provider_req("P", "custom"));
  const auto model = create_or_restore_model(conn, test::model_req("M", provider.id, "m"));
  CreateAssistantRequest assistant;
  assistant.name = "a";
  assistant.system_prompt = "s";
  assistant.model_id = model.id;
  // This single reference is what makes the preset count as in use, and it accounts for the 1 in
  // `1 assistant(s) are using it`.
  assistant.model_parameter_preset_id = used_preset.id;
  insert_assistant(conn, assistant);

  // Two conversations are needed so that a reply in A can name a parent that exists, but in B.
  const auto conv_a = db::insert_conversation(conn, "A", std::nullopt);
  const auto conv_b = db::insert_conversation(conn, "B", std::nullopt);
  db::CreateMessageRequest in_b;
  in_b.conversation_id = conv_b.id;
  in_b.sender_type = "user";
  in_b.content = "hello";
  const auto message_of_b = db::insert_message(conn, in_b);

  // Some lambdas capture the records above by reference, which holds because they run inside this
  // same function.
  const std::vector<RefusalCase> cases = {
      // Catalogue: nothing under the id.
      {"provider", [](db::Connection& c) { save_provider_with_key(c, "ghost", test::provider_req("X", "custom")); },
       Kind::NotFound, "Provider not found"},
      {"model", [](db::Connection& c) { save_model_fields(c, "ghost", test::model_req("M", "p", "m")); },
       Kind::NotFound, "Model not found"},
      {"tool", [](db::Connection& c) { load_tool(c, "ghost"); }, Kind::NotFound, "Tool not found: ghost"},
      {"preset", [](db::Connection& c) { delete_preset(c, "ghost"); }, Kind::NotFound, "Preset not found"},
      {"assistant", [&](db::Connection& c) { update_assistant_record(c, "ghost", assistant); },
       Kind::NotFound, "Assistant not found"},
      // Catalogue: the row's state forbids the change.
      {"system preset", [](db::Connection& c) { delete_preset(c, "sys"); }, Kind::Conflict,
       "Cannot delete system presets"},
      {"default preset", [&](db::Connection& c) { delete_preset(c, default_preset.id); }, Kind::Conflict,
       "Cannot delete the default preset"},
      {"preset in use", [&](db::Connection& c) { delete_preset(c, used_preset.id); }, Kind::Conflict,
       "Cannot delete preset: 1 assistant(s) are using it"},
      // Catalogue: a secret that cannot be sealed.
      {"provider key",
       [](db::Connection& c) {
         auto req = test::provider_req("K", "custom");
         req.api_key = "sk-test-key-abcdefghijkl";
         // Stays in force after this row, until TearDown, so a row that needs encryption to
         // succeed has to come before it.
         keys::inject_encryption_failure("cipher refused");
         create_provider_record(c, req);
       },
       Kind::Encryption, "Failed to encrypt API key: cipher refused"},
      // Catalogue: its own write cannot be read back.
      {"created user",
       [](db::Connection& c) {
         // Placed just before the insert it is meant for: the row is written and removed at once,
         // so the read that follows finds no user.
         vanish_after_insert(c, "users");
         insert_user(c, test::user_req("u", "U"));
       },
       Kind::Inconsistent, "Failed to retrieve created user"},
      // Conversation store: nothing under the id.
      {"conversation", [](db::Connection& c) { db::save_conversation_title(c, "ghost", "T"); }, Kind::NotFound,
       "Conversation not found"},
      {"thinking step", [](db::Connection& c) { db::load_thinking_step(c, "ghost"); }, Kind::NotFound,
       "Thinking step not found: ghost"},
      {"file attachment", [](db::Connection& c) { db::load_file_attachment(c, "ghost"); }, Kind::NotFound,
       "File attachment not found"},
      {"message", [](db::Connection&) { throw db::message_not_found_error("ghost"); }, Kind::NotFound,
       "Message not found: ghost"},
      // Conversation store: the request itself cannot be taken.
      {"conversation id", [](db::Connection& c) { db::insert_conversation(c, "T", std::string("xyz")); },
       Kind::InvalidInput, "Invalid conversation id xyz: "},
      {"conversation id of another version",
       [](db::Connection& c) { db::insert_conversation(c, "T", std::string("6f9619ff-8b86-4011-b42d-00c04fc964ff")); },
       Kind::InvalidInput, "Conversation id 6f9619ff-8b86-4011-b42d-00c04fc964ff is not a UUID v7"},
      {"message id", [](db::Connection&) { db::normalize_message_id(std::string("nope")); }, Kind::InvalidInput,
       "Invalid message id: nope"},
      {"parent in another conversation",
       [&](db::Connection& c) {
         db::CreateMessageRequest reply;
         reply.conversation_id = conv_a.id;
         // The parent is a live message, so the only thing wrong with this reply is that its
         // parent belongs to the other conversation.
         reply.parent_id = message_of_b.id;
         reply.sender_type = "assistant";
         reply.content = "hi";
         db::insert_message(c, reply);
       },
       Kind::InvalidInput, "Parent message " + message_of_b.id + " is not a live message of conversation"},
      {"cursor without limit",
       [&](db::Connection& c) { db::load_branch_messages(c, conv_a.id, std::nullopt, db::BranchCursor{"x", "y"}); },
       Kind::InvalidInput, "list_messages_by_conversation: `before` requires `limit`"},
      // Conversation store: its own write cannot be read back.
      {"created conversation",
       [](db::Connection& c) {
         // Last in the table for a reason: from here on each conversation inserted on this
         // connection disappears, and a later row that creates one would be refused as
         // Inconsistent.
         vanish_after_insert(c, "conversations");
         db::insert_conversation(c, "Gone", std::nullopt);
       },
       Kind::Inconsistent, "Failed to retrieve created conversation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run(conn);
      // Not fatal, so a store call that wrongly succeeds is reported and the remaining rows still
      // run.
      ADD_FAILURE() << "no refusal";
    } catch (const StoreError& e) {
      // Compares the characters of the two names; EXPECT_EQ on const char* would compare
      // addresses.
      EXPECT_STREQ(kind_name(e.kind()), kind_name(c.kind));
      // Only the start has to match, as in `Invalid conversation id xyz: `, where the text after
      // the colon is left unchecked. The full message is printed when the start differs.
      EXPECT_EQ(std::string(e.what()).rfind(c.text_start, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace store_refusals
}  // namespace qm::catalog
