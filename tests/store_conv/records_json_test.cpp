// The JSON forms the interface reads: key order, null and left-out rules.

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/db/conversations/records.h"

namespace qm::db {
namespace {

// Builds records by hand, without a database, turns them into JSON text and compares that with the
// exact expected string. Key order, explicit nulls and the added "type" key are therefore all part
// of the check. Messages go through both the copying and the moving to_json, which must agree.
TEST(RecordsJsonTest, FixedKeyOrdersAndNullRules) {
  SearchDecision sd{"d1", "m1", "because", false, std::nullopt, std::nullopt, 3, "t"};
  CodeExecution ce{"c1", "m1", "py", "x", std::nullopt, -1, "done", std::nullopt, std::nullopt, 0, "t", std::nullopt};
  // Four fields are set and the rest keep their defaults. In the output an untouched plain string
  // such as source_type shows as "", while an untouched optional such as title shows as null.
  FetchResult fr;
  fr.id = "f1";
  fr.url = "https://x";
  fr.status = "pending";
  fr.original_size = 10;

  // A message gives the same JSON whether it is copied from or moved into it.
  Message full{"m1", std::string("c1"), std::string("p1"), "model", std::string("s1"), "long enough content to leave the short-string buffer", 7, "t"};
  Message bare{"m2", std::nullopt, std::nullopt, "user", std::nullopt, "", std::nullopt, "t"};
  // Separate copies are used up by the moving calls, so full and bare stay intact for the copying
  // ones.
  Message moved_full = full, moved_bare = bare;
  const char* full_json =
      R"({"id":"m1","conversation_id":"c1","parent_id":"p1","sender_type":"model","sender_id":"s1","content":"long enough content to leave the short-string buffer","tokens":7,"created_at":"t"})";
  const char* bare_json =
      R"({"id":"m2","conversation_id":null,"parent_id":null,"sender_type":"user","sender_id":null,"content":"","tokens":null,"created_at":"t"})";

  struct Case {
    std::string got;
    const char* expected;
  };
  // A step or context wrapped in ProcessStep or ContextEnrichment gains a leading "type" key, as
  // with ce and fr. The search decision is written directly and has none.
  const Case cases[] = {
      {full.to_json().dump(), full_json},
      {std::move(moved_full).to_json().dump(), full_json},
      {bare.to_json().dump(), bare_json},
      {std::move(moved_bare).to_json().dump(), bare_json},
      {SiblingGroup{std::nullopt, {"a", "b"}}.to_json().dump(),
       R"({"parent_id":null,"message_ids":["a","b"]})"},
      {sd.to_json().dump(),
       R"({"id":"d1","message_id":"m1","reasoning":"because","search_needed":false,"search_query":null,"search_result_id":null,"display_order":3,"created_at":"t"})"},
      {ProcessStep{ce}.to_json().dump(),
       R"({"type":"code_execution","id":"c1","message_id":"m1","language":"py","code":"x","output":null,"exit_code":-1,"status":"done","error":null,"duration_ms":null,"display_order":0,"created_at":"t","completed_at":null})"},
      {ContextEnrichment{fr}.to_json().dump(),
       R"({"type":"fetch_result","id":"f1","source_type":"","source_id":null,"url":"https://x","title":null,"description":null,"storage_path":"","content_type":"","original_mime":null,"status":"pending","error":null,"keywords":null,"headings":null,"original_size":10,"processed_size":null,"favicon_url":null,"content_hash":null,"created_at":"","updated_at":""})"},
      {ParticipantSummary{"model", std::nullopt, "Unknown", "text", std::nullopt, std::nullopt, std::nullopt, std::nullopt}.to_json().dump(),
       R"({"participant_type":"model","participant_id":null,"display_name":"Unknown","avatar_type":"text","avatar_bg":null,"avatar_text":null,"avatar_image_path":null,"avatar_image_url":null})"},
      {ConversationSearchHit{"c", "T", "u", std::nullopt}.to_json().dump(),
       R"({"id":"c","title":"T","updated_at":"u","last_message":null})"},
      {Conversation{"c", "T", "a", "b", std::nullopt, std::string("hi")}.to_json().dump(),
       R"({"id":"c","title":"T","created_at":"a","updated_at":"b","last_message":"hi"})"},
      {SearchResultItem{"t", "u", "s"}.to_json().dump(), R"({"title":"t","url":"u","snippet":"s"})"},
  };
  // Comparing text makes a changed key order fail, and also a null key that is left out: bare must
  // still print "conversation_id":null, and its empty content as "".
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace qm::db
