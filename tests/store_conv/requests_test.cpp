// Request readers of the conversation store: the object and array shapes, presence rules and
// the reader's error texts.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/db/conversations/requests.h"
#include "tests/db/request_reading.h"

namespace qm::db::testing {
namespace {

// Feeds JSON text to the typed request readers and checks the values or the exact error text that
// comes out. A request can be an object with named fields or an array with one element per field
// in a fixed order, and both shapes are tried. The tests need no database and share no state; the
// common shape rules are handed to check_reader with a short description of each type.
TEST(ConversationRequestReaders, ErrorTexts) {
  // Each row holds a function, so the reading happens in the loop below. Some limits worked
  // through: 2147483648 is one more than the largest 32-bit signed integer, and an array of 14
  // nulls is refused because the settings have 15 fields, even though null is a legal value for
  // many of them. A prompt mode may be a string or a map with one key, so both {} and a map of two
  // names fail with the same text.
  const std::vector<ErrorCase> cases = {
      {"i32 out of range",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"context_message_count":2147483648})"); },
       "invalid value: integer `2147483648`, expected i32"},
      {"negative i64", [] { return read_error<CreateMessageRequest>(R"({"sender_type":"user","content":"c","tokens":-5})"); }, ""},
      {"message without conversation", [] { return read_error<CreateMessageRequest>(R"({"sender_type":"user","content":"c"})"); }, ""},
      {"file content null refused",
       [] { return read_error<FileAttachmentInput>(R"({"name":"a","content":null,"mimeType":"text/plain"})"); },
       "invalid type: null, expected a string"},
      {"file without mimeType",
       [] { return read_error<FileAttachmentInput>(R"({"name":"a"})"); },
       "missing field `mimeType`"},
      {"conversation single element is the id",
       [] { return read_error<CreateConversationRequest>(R"(["x"])"); },
       "invalid length 1, expected struct CreateConversationRequest with 2 elements"},
      {"prompt mode is lowercase",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"system_prompt_mode":"Custom"})"); },
       "unknown variant `Custom`, expected one of `none`, `existing`, `custom`"},
      {"prompt mode as a number",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"user_prompt_mode":1})"); },
       "invalid type: integer `1`, expected string or map"},
      {"prompt mode map of two names",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"system_prompt_mode":{"none":null,"custom":null}})"); },
       "invalid value: map, expected map with a single key"},
      {"prompt mode empty map",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"system_prompt_mode":{}})"); },
       "invalid value: map, expected map with a single key"},
      {"permission mode as a number",
       [] { return read_error<UpdateConversationSettingsRequest>(R"({"permission_mode":1})"); },
       "invalid type: integer `1`, expected enum PermissionMode"},
      {"settings need all fifteen elements",
       [] { return read_error<UpdateConversationSettingsRequest>(R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null])"); },
       "invalid length 14, expected struct UpdateConversationSettingsRequest with 15 elements"},
  };
  // The texts are compared in full, so a change of wording in a reader breaks this test. The label
  // c.what tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ConversationRequestReaders, ValuesAndThreeStates) {
  // working_directory is an optional inside an optional. The outer one says whether the key was
  // given, the inner one whether it had a value: null gives a filled outer and an empty inner, and
  // a left-out key gives an empty outer. Merging the two would make "clear this" look like "leave
  // it alone".
  auto settings = qm::json::read<UpdateConversationSettingsRequest>(
      qm::json::parse_strict(R"({"working_directory":null,"selected_preset_id":null,"parameter_overrides":{},"system_prompt_mode":{"existing":null},"permission_mode":"yolo"})"));
  EXPECT_TRUE(settings.working_directory.has_value());
  EXPECT_FALSE(settings.working_directory->has_value());
  EXPECT_TRUE(settings.selected_preset_id.has_value());  // given as null: clears
  EXPECT_FALSE(settings.selected_preset_id->has_value());
  EXPECT_FALSE(settings.custom_user_prompt.has_value());  // not given
  ASSERT_TRUE(settings.parameter_overrides);
  // An empty object is a given value with nothing set, not the same as a missing
  // parameter_overrides.
  EXPECT_EQ(*settings.parameter_overrides, ModelParameterOverrides{});
  // The map form {"existing":null} reads as the same mode as the plain string.
  EXPECT_EQ(settings.system_prompt_mode, std::optional<PromptMode>(PromptMode::Existing));
  EXPECT_EQ(settings.permission_mode, std::optional<PermissionMode>(PermissionMode::Yolo));

  auto empty = qm::json::read<UpdateConversationSettingsRequest>(qm::json::parse_strict("{}"));
  EXPECT_FALSE(empty.working_directory.has_value());

  // In the array form the position decides: the id comes first, then the title.
  auto conv = qm::json::read<CreateConversationRequest>(qm::json::parse_strict(R"(["id-1","T"])"));
  EXPECT_EQ(conv.id, std::optional<std::string>("id-1"));

  auto file = qm::json::read<FileAttachmentInput>(
      qm::json::parse_strict(R"({"name":"a","mimeType":"text/plain"})"));
  // A missing content reads as an empty string, although an explicit null is refused in
  // ErrorTexts.
  EXPECT_EQ(file.content, "");
  EXPECT_EQ(file.mime_type, "text/plain");
}

TEST(ConversationRequestReaders, StoredForms) {
  // Whitespace around the stored text is accepted. Other trailing text is not, as the "{} x" check
  // at the end shows.
  auto o = read_model_parameter_overrides_text(" {\"temperature\":0.7,\"max_tokens\":5} \n");
  EXPECT_EQ(o.temperature, std::optional<double>(0.7));
  EXPECT_EQ(o.max_tokens, std::optional<std::int64_t>(5));
  // Stored overrides may be an array too. max_tokens is the second of five elements, so the 7
  // lands there.
  EXPECT_EQ(read_model_parameter_overrides_text("[null,7,null,null,null]").max_tokens,
            std::optional<std::int64_t>(7));
  EXPECT_THROW(read_model_parameter_overrides_text("{} x"), qm::json::Error);
}

TEST(ConversationRequestReaders, EveryReaderRefusesBadShapes) {
  // The number after the type name is the element count of the array form, the same 2 that
  // ErrorTexts expects for this type. It has to change when a field is added.
  check_reader<CreateConversationRequest>(
      {"CreateConversationRequest", 2, R"({"title":"t"})", "title", "title", "\"x\"", 1});
  check_reader<CreateConversationParticipantRequest>(
      {"CreateConversationParticipantRequest", 4,
       R"({"conversation_id":"c","participant_type":"user"})", "conversation_id", "display_name", "null", 0});
  check_reader<CreateMessageRequest>(
      {"CreateMessageRequest", 6, R"({"sender_type":"user","content":"x"})", "sender_type", "tokens", "null", 0});
  // No required field is named here, hence the nullptr: ValuesAndThreeStates reads this type from
  // {} without an error.
  check_reader<UpdateConversationSettingsRequest>(
      {"UpdateConversationSettingsRequest", 15, R"({"use_provider_defaults":true})", nullptr,
       "working_directory", "null", 0});
  check_reader<ModelParameterOverrides>(
      {"ModelParameterOverrides", 5, R"({"temperature":0.2})", nullptr, "top_p", "null", 0});
  check_reader<ParameterOverrides>(
      {"ParameterOverrides", 5, R"({"max_tokens":10})", nullptr, "max_tokens", "null", 0});
  // The sample leaves out content, which may be missing, but carries mimeType, which may not.
  check_reader<FileAttachmentInput>(
      {"FileAttachmentInput", 4, R"({"name":"a","mimeType":"text/plain"})", "name", "base64", "null", 0});
  check_reader<ImageAttachmentInput>(
      {"ImageAttachmentInput", 3, R"({"name":"a","base64":"AA==","mimeType":"image/png"})", "name",
       "mimeType", "\"x\"", 0});
}

}  // namespace
}  // namespace qm::db::testing
