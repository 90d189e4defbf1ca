// Title search through the trigram index: the same answers as a LIKE scan of every title, for
// short, long and odd queries, and after titles change.

#include <set>
#include <string>
#include <vector>

#include "src/db/conversations/lookups.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

class TitleSearchTest : public StoreTest {
 protected:
  std::set<std::string> found(const std::string& query) {
    std::set<std::string> out;
    for (const auto& hit : search_conversation_titles(db(), query, 1000)) out.insert(hit.title);
    return out;
  }
  // What a scan of every title answers.
  std::set<std::string> scanned(const std::string& query) {
    std::set<std::string> out;
    for (const Row& r : db().query("SELECT title FROM conversations WHERE title LIKE ?1 AND deleted_at IS NULL",
                                   "%" + query + "%"))
      out.insert(r.get<std::string>(0));
    return out;
  }
};

TEST_F(TitleSearchTest, AnswersAsAScanOfEveryTitle) {
  const std::vector<std::string> titles = {
      "Hello World", "héllo wörld", "ÉCOLE d'été", "ab", "a%b_c", "北京欢迎你", "Trip to 北京", "100% done",
      "Quote \"it\" NEAR x*", "under_score"};
  for (const auto& t : titles) conversation(t);
  const std::string gone = conversation("hello, deleted");
  db().execute("UPDATE conversations SET deleted_at = 'x' WHERE id = ?", gone);

  struct Case {
    const char* query;
    std::set<std::string> titles;
  };
  const std::set<std::string> all(titles.begin(), titles.end());
  const Case cases[] = {
      {"hello", {"Hello World"}},  // LIKE folds ASCII case
      {"HELLO WORLD", {"Hello World"}},
      {"o w", {"Hello World", "héllo wörld"}},
      {"héllo", {"héllo wörld"}},
      // The index folds other letters' case too; LIKE does not, and LIKE decides.
      {"HÉLLO", {}},
      {"école", {}},
      {"ÉCOLE", {"ÉCOLE d'été"}},
      {"京欢迎", {"北京欢迎你"}},
      // The index is asked for some of the query's trigrams, cut on character boundaries: runs
      // of four to eleven characters, some of several bytes.
      {"京欢迎你", {"北京欢迎你"}},
      {"llo wö", {"héllo wörld"}},
      {"éllo wörl", {"héllo wörld"}},
      {"OLE d'ét", {"ÉCOLE d'été"}},
      {"to 北京", {"Trip to 北京"}},
      {"uote \"it\" N", {"Quote \"it\" NEAR x*"}},
      {"Hello World and more", {}},
      {"\"it\" NEAR x*", {"Quote \"it\" NEAR x*"}},
      // Wild cards of the query stay wild cards, with or without three plain characters beside.
      {"b_c", {"a%b_c"}},
      {"0% d", {"100% done"}},
      {"under_s", {"under_score"}},
      {"%", all},
      // Under three characters the index cannot serve: the scan answers.
      {"", all},
      {"ab", {"ab"}},
      {"北京", {"北京欢迎你", "Trip to 北京"}},
      {"d", {"Hello World", "héllo wörld", "ÉCOLE d'été", "100% done", "under_score"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.query), c.titles) << c.query;
    EXPECT_EQ(found(c.query), scanned(c.query)) << c.query;
  }
}

TEST_F(TitleSearchTest, FollowsRenamesDeletesAndReplacedRows) {
  const std::string a = conversation("Weekly planning");
  const std::string b = conversation("Budget review");
  const std::string c = conversation("Garden notes");
  save_conversation_title(db(), a, "Holiday packing list");
  db().execute("DELETE FROM conversations WHERE id = ?", b);
  db().execute("INSERT OR REPLACE INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, 'x', 'x')", c,
               "Kitchen renovation");
  conversation("Budget for the kitchen");

  const char* queries[] = {"planning", "packing", "Budget", "review", "Garden", "kitchen", "ing", "ki"};
  for (const char* q : queries) EXPECT_EQ(found(q), scanned(q)) << q;
  EXPECT_EQ(found("kitchen"), (std::set<std::string>{"Kitchen renovation", "Budget for the kitchen"}));
  EXPECT_TRUE(found("planning").empty());
  EXPECT_TRUE(found("Garden").empty());
  // Every conversation row has its current title in the index. (A row that a REPLACE removed
  // may leave its old index row behind, as such a delete fires no trigger; it names no live
  // row, and a later row with its rowid replaces it, so it never changes an answer.)
  EXPECT_EQ(db().query_scalar<int>("SELECT COUNT(*) FROM conversations c JOIN conversation_titles_fts f "
                                   "ON f.rowid = c.rowid AND f.title = c.title"),
            db().query_scalar<int>("SELECT COUNT(*) FROM conversations"));
}

}  // namespace
}  // namespace qm::db::testing
