// Request readers of the catalogue stores: the object and array shapes, presence rules and the
// reader's error texts.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/db/catalog/requests.h"
#include "tests/db/request_reading.h"

namespace qm::catalog {
namespace {

using db::testing::check_reader;
using db::testing::ErrorCase;
using db::testing::read_error;

// The rows cover three things: the shape of the input, which fields may be missing, and which JSON
// type each field takes. An object may leave optional keys out, while a CreateModelRequest array
// needs every position filled, with null for a value not given. So `["a","p","m"]` fails with
// length 3 against 5 elements, although the same three fields given as an object are enough.
TEST(RequestReaders, ErrorTexts) {
  // Each row holds a lambda, so nothing is read until the loop below calls run(). Expected texts
  // are exact, down to the backquotes and the number format: 1e3 is reported as `1000.0`, because
  // the message shows the parsed number and not the digits that were typed.
  const std::vector<ErrorCase> cases = {
      {"unknown key skipped",
       [] { return read_error<CreateModelRequest>(R"({"name":"a","provider_id":"p","model_id":"m","color":1})"); },
       ""},
      {"missing required key",
       [] { return read_error<CreateModelRequest>(R"({"name":"a","provider_id":"p"})"); },
       "missing field `model_id`"},
      {"array shape reads", [] { return read_error<CreateModelRequest>(R"(["a","p","m",null,true])"); }, ""},
      {"array too short",
       [] { return read_error<CreateModelRequest>(R"(["a","p","m"])"); },
       "invalid length 3, expected struct CreateModelRequest with 5 elements"},
      {"array too long",
       [] { return read_error<CreateModelRequest>(R"(["a","p","m",null,true,1])"); },
       "invalid length 6, expected fewer elements in array"},
      {"string instead of record",
       [] { return read_error<CreateModelRequest>(R"("a")"); },
       "invalid type: string \"a\", expected struct CreateModelRequest"},
      {"integer for boolean",
       [] { return read_error<CreateModelRequest>(R"({"name":"a","provider_id":"p","model_id":"m","is_starred":1})"); },
       "invalid type: integer `1`, expected a boolean"},
      {"string for boolean",
       [] { return read_error<CreateModelRequest>(R"({"name":"a","provider_id":"p","model_id":"m","is_starred":"true"})"); },
       "invalid type: string \"true\", expected a boolean"},
      {"null optional boolean",
       [] { return read_error<CreateModelRequest>(R"({"name":"a","provider_id":"p","model_id":"m","is_starred":null})"); },
       ""},
      {"integer max_tokens", [] { return read_error<CreateModelParameterPresetRequest>(R"({"name":"n","max_tokens":1024})"); }, ""},
      {"1024.0 for an integer",
       [] { return read_error<CreateModelParameterPresetRequest>(R"({"name":"n","max_tokens":1024.0})"); },
       "invalid type: floating point `1024.0`, expected i64"},
      {"1e3 for an integer",
       [] { return read_error<CreateModelParameterPresetRequest>(R"({"name":"n","max_tokens":1e3})"); },
       "invalid type: floating point `1000.0`, expected i64"},
      {"integer for a number", [] { return read_error<CreateModelParameterPresetRequest>(R"({"name":"n","temperature":1})"); }, ""},
      {"wrong element in a text list",
       [] { return read_error<CreateAssistantRequest>(R"({"name":"a","system_prompt":"s","model_id":"m","tool_ids":["x",2]})"); },
       "invalid type: integer `2`, expected a string"},
      {"assistant array needs sixteen",
       [] { return read_error<CreateAssistantRequest>(R"(["a",null,null,"s",null,"m"])"); },
       "invalid length 6, expected struct CreateAssistantRequest with 16 elements"},
      {"skill file without executable", [] { return read_error<SkillFile>(R"({"path":"SKILL.md","hash":"h","size":10})"); }, ""},
      {"skill file array of three", [] { return read_error<SkillFile>(R"(["SKILL.md","h",10])"); }, ""},
      {"skill file executable null",
       [] { return read_error<SkillFile>(R"({"path":"p","hash":"h","size":1,"executable":null})"); },
       "invalid type: null, expected a boolean"},
      {"negative size",
       [] { return read_error<SkillFile>(R"({"path":"p","hash":"h","size":-1})"); },
       "invalid value: integer `-1`, expected u64"},
      {"fractional size",
       [] { return read_error<SkillFile>(R"({"path":"p","hash":"h","size":1.5})"); },
       "invalid type: floating point `1.5`, expected u64"},
      // Every position is required, the manifest at the end as much as the others.
      {"skill request of eleven",
       [] { return read_error<CreateSkillRequest>(R"(["n",null,"user","p",null,null,null,null,null,null,null])"); },
       "invalid length 11, expected struct CreateSkillRequest with 12 elements"},
      {"skill request of ten",
       [] { return read_error<CreateSkillRequest>(R"(["n",null,"user","p",null,null,null,null,null,null])"); },
       "invalid length 10, expected struct CreateSkillRequest with 12 elements"},
      {"manifest element fails the request",
       [] { return read_error<CreateSkillRequest>(R"({"name":"n","source":"user","path":"p","files_manifest":[["a","h",1],{"path":"b","hash":"h"}]})"); },
       "missing field `size`"},
      {"permission request defaults remember", [] { return read_error<ResolvePermissionRequest>(R"({"requestId":"r","decision":"d"})"); }, ""},
      {"snake-case key is not the camelCase one",
       [] { return read_error<ResolvePermissionRequest>(R"({"request_id":"r","decision":"d"})"); },
       "missing field `requestId`"},
      {"preset update needs all nine elements",
       [] { return read_error<UpdateModelParameterPresetRequest>(R"(["n",null])"); },
       "invalid length 2, expected struct UpdateModelParameterPresetRequest with 9 elements"},
      {"translation request model optional",
       [] { return read_error<CreateTranslationHistoryRequest>(R"(["s","t","en","fr"])"); },
       "invalid length 4, expected struct CreateTranslationHistoryRequest with 5 elements"},
      {"user request text for a flag",
       [] { return read_error<CreateUserRequest>(R"({"username":"u","display_name":"d","is_self":"yes"})"); },
       "invalid type: string \"yes\", expected a boolean"},
  };
  // A mismatch is not fatal, so one run reports each row that differs, and c.what tells which one
  // it was.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// The raw text goes straight to read_text here, while ValuesAndThreeStates first parses with
// parse_strict and reads the result. All the required fields are present, so the second `name` is
// the only reason left to refuse the request.
TEST(RequestReaders, DuplicateKeyInText) {
  // The message has to be looked at as well as the type, so a try block is used where EXPECT_THROW
  // would check the type alone.
  try {
    (void)qm::json::read_text<CreateModelRequest>(
        R"({"name":"a","name":"b","provider_id":"p","model_id":"m"})");
    // Reached only when read_text returns normally; without this line a reader that accepted the
    // second `name` would pass the test unnoticed.
    FAIL() << "a doubled key must be refused";
  } catch (const qm::json::Error& e) {
    // rfind with position 0 can match only at the very start, so it gives 0 when the message
    // begins with this text and npos otherwise. Whatever follows the field name is left open.
    EXPECT_EQ(std::string(e.what()).rfind("duplicate field `name`", 0), 0u) << e.what();
  }
}

// ErrorTexts looks at messages; this test looks at what ends up in the fields, and above all at
// how a missing value, a null and a given value differ.
TEST(RequestReaders, ValuesAndThreeStates) {
  auto model = qm::json::read<CreateModelRequest>(
      qm::json::parse_strict(R"({"name":"a","provider_id":"p","model_id":"m","color":1})"));
  EXPECT_EQ(model.name, "a");
  // On an optional, EXPECT_FALSE asks whether it is empty, not what it holds, so a description
  // read as an empty text would fail here.
  EXPECT_FALSE(model.description);
  EXPECT_FALSE(model.is_starred);

  // In the array shape the position alone decides the field: the null in fourth place stands for
  // description, and is needed so that true lands in fifth place, is_starred.
  auto arr = qm::json::read<CreateModelRequest>(qm::json::parse_strict(R"(["a","p","m",null,true])"));
  EXPECT_EQ(arr.model_id, "m");
  EXPECT_EQ(arr.is_starred, std::optional<bool>(true));

  auto preset = qm::json::read<CreateModelParameterPresetRequest>(
      qm::json::parse_strict(R"({"name":"n","temperature":1,"additional_params":null})"));
  // A JSON integer is widened for a floating-point field, so 1 becomes 1.0. The other direction is
  // refused: ErrorTexts shows 1024.0 failing for the integer max_tokens.
  EXPECT_EQ(preset.sampling.temperature, std::optional<double>(1.0));
  // An explicit null leaves the field empty; it is not kept as a JSON value of its own.
  EXPECT_FALSE(preset.additional_params);

  // Update fields are optionals inside optionals. The outer one says whether the key was given,
  // the inner one whether it had a value. Here temperature is set outside and empty inside, top_p
  // holds 0.5 at both levels, and max_tokens is empty outside. Folding the two levels into one
  // would make null and a missing key look the same.
  auto upd = qm::json::read<UpdateModelParameterPresetRequest>(
      qm::json::parse_strict(R"({"temperature":null,"top_p":0.5})"));
  EXPECT_TRUE(upd.temperature.has_value());
  EXPECT_FALSE(upd.temperature->has_value());  // given as null
  // The inner optional is spelled out so that the expected value is clearly the given-with-a-value
  // state.
  EXPECT_EQ(upd.top_p, ThreeState<double>(std::optional<double>(0.5)));
  EXPECT_FALSE(upd.max_tokens.has_value());  // not given

  // Two elements are enough for this three-field request because the last one, remember, has a
  // default. That differs from CreateModelRequest, whose array may not be cut short even where the
  // last field is optional.
  auto perm = qm::json::read<ResolvePermissionRequest>(qm::json::parse_strict(R"(["r","allow"])"));
  EXPECT_EQ(perm.request_id, "r");
  // The missing third element reads as false, the same default that lets the object shape leave
  // `remember` out.
  EXPECT_FALSE(perm.remember);

  auto skill = qm::json::read<SkillFile>(qm::json::parse_strict(R"(["SKILL.md","h",10])"));
  // The whole struct is compared, so the fourth value checks that executable falls back to false.
  // The extra parentheses keep the preprocessor from splitting the braces at their commas into
  // several macro arguments.
  EXPECT_EQ(skill, (SkillFile{"SKILL.md", "h", 10, false}));
}

// The manifest list may mix both shapes, since each element is read on its own: the first file
// here is an array of four, the second an object without executable.
TEST(RequestReaders, StoredForms) {
  auto files = read_skill_manifest_text(R"([["a","h",1,true],{"path":"b","hash":"h2","size":2}])");
  // Fatal on purpose: the next lines index files[0] and files[1], which would be out of range for
  // a shorter list.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (SkillFile{"a", "h", 1, true}));
  EXPECT_EQ(files[1], (SkillFile{"b", "h2", 2, false}));
  // The text must be one JSON value and nothing more. The first `[]` alone would be a valid empty
  // manifest, so it is the second one that causes the error.
  EXPECT_THROW(read_skill_manifest_text("[] []"), qm::json::Error);
}

// Each request type goes through the same helper with its own sample. The struct name and element
// count are the ones quoted by the length errors in ErrorTexts, so adding a field to a request
// means changing the number here as well as any such text there.
TEST(RequestReaders, EveryReaderRefusesBadShapes) {
  check_reader<CreateProviderRequest>(
      {"CreateProviderRequest", 7, R"({"name":"n","provider_type":"custom"})", "name", "api_key", "null", 0});
  check_reader<CreateModelRequest>(
      {"CreateModelRequest", 5, R"({"name":"n","provider_id":"p","model_id":"m"})", "name",
       "description", "null", 0});
  check_reader<CreateModelParameterPresetRequest>(
      {"CreateModelParameterPresetRequest", 9, R"({"name":"n","additional_params":{"a":[1]}})",
       "name", "temperature", "null", 0});
  // nullptr stands where the other rows name a key, as this request has no key that must be given:
  // the update read in ValuesAndThreeStates succeeds with only temperature and top_p.
  check_reader<UpdateModelParameterPresetRequest>(
      {"UpdateModelParameterPresetRequest", 9, R"({"description":null})", nullptr, "description", "null", 0});
  check_reader<CreateAssistantRequest>(
      {"CreateAssistantRequest", 16, R"({"name":"n","system_prompt":"s","model_id":"m","tool_ids":[]})",
       "name", "tool_ids", "null", 0});
  check_reader<CreatePromptRequest>(
      {"CreatePromptRequest", 5, R"({"name":"n","content":"c"})", "name", "category", "null", 0});
  check_reader<CreateUserRequest>(
      {"CreateUserRequest", 9, R"({"username":"u","display_name":"d"})", "username", "email", "null", 0});
  check_reader<CreateTranslationHistoryRequest>(
      {"CreateTranslationHistoryRequest", 5,
       R"({"source_text":"s","translated_text":"t","source_language":"en","target_language":"fr"})",
       "source_text", "model_id", "null", 0});
  check_reader<CreateSkillRequest>(
      {"CreateSkillRequest", 12, R"({"name":"n","source":"user","path":"p","files_manifest":[]})",
       "name", "icon", "null", 0});
  // The value is a quoted text here, not null as in the rows above. Null would not do for
  // executable either: that field may be left out, but ErrorTexts shows an explicit null being
  // refused.
  check_reader<SkillFile>({"SkillFile", 4, R"({"path":"p","hash":"h","size":0})", "path", "hash", "\"x\"", 0});
  // The sample uses the camelCase key `requestId`; the C++ member is request_id, but that spelling
  // in JSON counts as a missing field.
  check_reader<ResolvePermissionRequest>(
      {"ResolvePermissionRequest", 3, R"({"requestId":"r","decision":"d","remember":true})",
       "requestId", "decision", "\"x\"", 0});
}

}  // namespace
}  // namespace qm::catalog
