/*
 * Declares the value types that carry rows of the conversation store to the JSON the interface
 * reads. They own their strings and hold no connection, so copies are independent of the database
 * and of each other. An optional member stands for a value that may be absent, a plain one for a
 * value that is always there, if only as an empty text or 0. ProcessStep and ContextEnrichment
 * wrap several record kinds in a variant, and MessageResources bundles such wrappers with the
 * attachments of one message. The two compaction records at the end stay plain data.
 */
#pragma once
// Records of the conversation store, each a plain struct whose to_json() writes the fixed key
// order the interface reads.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qm::db {

using OrderedJson = nlohmann::ordered_json;

// One node of the message tree. The links to conversation, parent and sender are ids held as
// optional texts, not pointers, so a Message can outlive the row or parent it names.
struct Message {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> parent_id;
  std::string sender_type;
  std::optional<std::string> sender_id;
  std::string content;
  std::optional<std::int64_t> tokens;
  std::string created_at;

  // Chosen for named messages, which stay intact. The overload below is picked only for
  // temporaries or after std::move; afterwards the texts of the message are unspecified and it
  // should only be assigned to or destroyed.
  OrderedJson to_json() const&;
  OrderedJson to_json() &&;  // moves the texts into the JSON
  // Compares all eight members, and a member added later joins in by itself. An absent optional
  // differs from an empty text, so a parent_id of nullopt is not equal to one holding "".
  bool operator==(const Message&) const = default;
};

// The children of one parent message (null parent: the roots), for branch navigation.
struct SiblingGroup {
  std::optional<std::string> parent_id;
  std::vector<std::string> message_ids;

  OrderedJson to_json() const;
};

struct Conversation {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> active_message_id;  // key left out when absent
  std::optional<std::string> last_message;       // key left out when absent

  OrderedJson to_json() const;
};

struct ConversationParticipant {
  std::string id;
  std::string conversation_id;
  std::string participant_type;
  std::optional<std::string> participant_id;
  // Optional here but required in ParticipantSummary, so code that builds a summary from a
  // participant has to settle on a text when this is absent.
  std::optional<std::string> display_name;
  std::string role;
  std::string status;
  std::string joined_at;
  std::optional<std::string> left_at;
  std::optional<std::string> last_read_at;
  std::optional<std::string> metadata;

  OrderedJson to_json() const;
};

// A participant reduced to what is needed to show it: it has no id or conversation_id, so the
// record alone does not lead back to a participant row.
struct ParticipantSummary {
  std::string participant_type;
  std::optional<std::string> participant_id;
  std::string display_name;
  std::string avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;

  OrderedJson to_json() const;
};

struct ConversationSearchHit {
  std::string id;
  std::string title;
  std::string updated_at;
  std::optional<std::string> last_message;

  OrderedJson to_json() const;
};

// ---- process steps

struct ThinkingStep {
  std::string id;
  std::string message_id;
  std::string content;
  std::string source;
  // All five step kinds carry this number under the same name, which lets steps of different kinds
  // be put in one sequence. The default keeps a record that was never given a number at a defined
  // 0.
  std::int32_t display_order = 0;
  std::string created_at;

  OrderedJson to_json() const;
};

struct SearchDecision {
  std::string id;
  std::string message_id;
  std::string reasoning;
  bool search_needed = false;
  std::optional<std::string> search_query;
  std::optional<std::string> search_result_id;
  std::int32_t display_order = 0;
  std::string created_at;

  OrderedJson to_json() const;
};

struct ToolCall {
  std::string id;
  // Separate from id and optional, so code that needs a key for every tool call has to use id.
  std::optional<std::string> call_id;
  std::string message_id;
  std::string tool_name;
  std::optional<std::string> tool_input;
  std::optional<std::string> tool_output;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::int64_t> duration_ms;
  std::int32_t display_order = 0;
  std::string created_at;
  std::optional<std::string> completed_at;

  OrderedJson to_json() const;
};

struct CodeExecution {
  std::string id;
  std::string message_id;
  std::string language;
  std::string code;
  std::optional<std::string> output;
  std::optional<std::int32_t> exit_code;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::int64_t> duration_ms;
  std::int32_t display_order = 0;
  std::string created_at;
  std::optional<std::string> completed_at;

  OrderedJson to_json() const;
};

struct ContentBlock {
  std::string id;
  std::string message_id;
  std::string content;
  std::int32_t display_order = 0;
  std::string created_at;

  OrderedJson to_json() const;
};

// Variants in the order thinking, search decision, tool call, code execution, content block.
struct ProcessStep {
  // The position of a type is tied to the name table in type(). Putting a new kind between
  // ToolCall and CodeExecution would move the latter from index 3 to 4, and the table has to shift
  // with it. A default-built step holds an empty ThinkingStep.
  std::variant<ThinkingStep, SearchDecision, ToolCall, CodeExecution, ContentBlock> step;

  // Returns a pointer to a string literal, which stays valid for the whole run and must not be
  // freed.
  const char* type() const;  // "thinking", "search_decision", ...
  OrderedJson to_json() const;  // "type" first, then the record's keys
};

// ---- contexts

struct SearchResult {
  std::string id;
  std::string message_id;
  std::string query;
  std::string engine;
  std::optional<std::int64_t> total_results;
  std::int32_t display_order = 0;
  std::string searched_at;
  std::string created_at;

  OrderedJson to_json() const;
};

struct SearchResultItem {
  std::string title;
  std::string url;
  std::string snippet;

  OrderedJson to_json() const;
};

struct FetchResult {
  std::string id;
  std::string source_type;
  std::optional<std::string> source_id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::string storage_path;
  std::string content_type;
  std::optional<std::string> original_mime;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> keywords;
  std::optional<std::string> headings;
  std::optional<std::int64_t> original_size;
  std::optional<std::int64_t> processed_size;
  std::optional<std::string> favicon_url;
  std::optional<std::string> content_hash;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

struct ContextEnrichment {
  // A default-built value holds an empty SearchResult, so type() answers search_result even before
  // a context is assigned.
  std::variant<SearchResult, FetchResult> context;

  const char* type() const;  // "search_result" or "fetch_result"
  OrderedJson to_json() const;
};

// ---- files

struct FileAttachment {
  std::string id;
  std::string file_name;
  std::int64_t file_size = 0;
  std::string mime_type;
  std::string storage_path;
  std::string content_hash;  // a NULL column reads as ""
  std::string created_at;

  OrderedJson to_json() const;
};

// An attachment of a message; its only kind is a stored file.
struct UserAttachment {
  // Held by value, so a default-built attachment has an empty file record with size 0, not a
  // missing one.
  FileAttachment file;

  OrderedJson to_json() const;  // "type": "file" first
};

struct MessageResources {
  std::vector<UserAttachment> attachments;
  std::vector<ContextEnrichment> contexts;
  std::vector<ProcessStep> steps;

  OrderedJson to_json() const;
};

// ---- compactions (no JSON form: only handed between back-end parts)

struct Compaction {
  // A compaction as stored, with the id and created_at that NewCompaction lacks.
  std::string id;
  std::string conversation_id;
  std::string summary;
  std::string first_kept_message_id;
  std::int64_t tokens_before = 0;
  std::string method;
  std::optional<std::string> archive_json;
  std::string created_at;
};

// The members stand in another order than in Compaction: tokens_before comes last here, but before
// method there. A brace list written by position for one does not fit the other.
struct NewCompaction {
  std::string conversation_id;
  std::string summary;
  std::string first_kept_message_id;
  std::string method;
  std::optional<std::string> archive_json;
  std::int64_t tokens_before = 0;
};

}  // namespace qm::db
