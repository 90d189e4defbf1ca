// Input and translation histories in the device-local database: trimming, one row per text or
// per (source text, language pair), newest first, and the 100 / 200 limits.

#include "tests/store_catalog/fixture.h"

#include "src/db/catalog/histories.h"

namespace qm::catalog {
namespace {

using Histories = test::CatalogDb;

TEST(TrimUnicodeSpace, Table) {
  // Only the ends are trimmed: the space inside "a b" stays. Text made of white space alone
  // becomes empty, which the history inserts below treat as nothing to store.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hello  ", "hello"},
      {"\t\r\nhello\n", "hello"},
      {"\xC2\xA0hello\xE3\x80\x80", "hello"},            // no-break space, ideographic space
      {"\xE2\x80\xA8 a b \xE2\x80\x89", "a b"},           // line separator, thin space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},           // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"中文 ", "中文"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST_F(Histories, InputHistoryKeepsOneRowPerTextNewestFirst) {
  insert_prompt_history(*local, "  hello  ");
  // The id is noted after the first insert so that the last check can tell an updated row from one
  // deleted and inserted again. The lookup by 'hello' also shows that the text is stored trimmed.
  auto id = local->query_one("SELECT id FROM prompt_history WHERE content = 'hello'").get<std::string>(0);
  insert_prompt_history(*local, "world");
  insert_prompt_history(*local, "hello");
  // This trims to nothing, so no row is added and the order stays as it was.
  insert_prompt_history(*local, " \t\n ");
  EXPECT_EQ(load_prompt_history(*local), (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(local->query_one("SELECT id FROM prompt_history WHERE content = 'hello'").get<std::string>(0), id);
}

TEST_F(Histories, InputHistoryKeepsTheNewestHundred) {
  // The loop includes the limit itself, so it makes 101 inserts, "input 0" to "input 100", and
  // exactly one, "input 0", must drop out.
  for (int i = 0; i <= kPromptHistoryLimit; ++i) insert_prompt_history(*local, "input " + std::to_string(i));
  auto h = load_prompt_history(*local);
  // The number is written out instead of using the constant, so a change to the limit shows up
  // here.
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front(), "input 100");
  EXPECT_EQ(h.back(), "input 1");
  // Using an old text again moves it to the front instead of adding a row.
  insert_prompt_history(*local, "input 1");
  // "input 1" was the oldest row left; moving it to the front keeps the count at 100, and nothing
  // else is pushed out.
  h = load_prompt_history(*local);
  EXPECT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front(), "input 1");
}

TEST_F(Histories, TranslationEntryPerSourceAndLanguagePair) {
  CreateTranslationHistoryRequest r{" Hello ", " Bonjour ", "en", "fr", std::string("m1")};
  auto first = insert_translation_history(*local, r);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source_text, "Hello");
  EXPECT_EQ(first->translated_text, "Bonjour");

  // The trimmed source and the language pair match the first entry, so its row is updated: the id
  // stays, the translation is replaced, and the missing model id clears "m1" instead of leaving
  // it.
  auto again = insert_translation_history(*local, {"Hello", "Salut", "en", "fr", std::nullopt});
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->translated_text, "Salut");
  EXPECT_FALSE(again->model_id);
  EXPECT_TRUE(again->to_json()["model_id"].is_null());

  insert_translation_history(*local, {"Hello", "Hallo", "en", "de", std::nullopt});
  // Language codes are compared with their case, so "EN" to "de" is a row of its own. With "en" to
  // "fr" and "en" to "de" that makes three.
  insert_translation_history(*local, {"Hello", "Hallo", "EN", "de", std::nullopt});
  // A translation that is blank after trimming stores nothing and returns no entry.
  EXPECT_FALSE(insert_translation_history(*local, {"Hello", " \n", "en", "it", std::nullopt}));
  auto all = load_translation_history(*local);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].source_language, "EN");

  delete_translation_history_row(*local, all[0].id);
  // Deleting an unknown id is not an error and removes nothing, so three rows less one leaves two.
  delete_translation_history_row(*local, "no-such-id");
  EXPECT_EQ(load_translation_history(*local).size(), 2u);
  clear_translation_history_rows(*local);
  EXPECT_TRUE(load_translation_history(*local).empty());
}

TEST_F(Histories, TranslationHistoryKeepsTheNewestTwoHundred) {
  // Again one insert over the limit: 201 entries, of which "text 0" is dropped.
  for (int i = 0; i <= kTranslationHistoryLimit; ++i)
    insert_translation_history(*local, {"text " + std::to_string(i), "t", "en", "fr", std::nullopt});
  auto all = load_translation_history(*local);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().source_text, "text 200");
  EXPECT_EQ(all.back().source_text, "text 1");
}

}  // namespace
}  // namespace qm::catalog
