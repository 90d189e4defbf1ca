// The ask_user tool's argument rules with their exact messages, the normalised questions, the
// answers matched back onto them and the result texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-core/tools/ask_user/ask_user_tool.h"
#include "agent-core/tools/ask_user/questions.h"

namespace qm::agent::tools {
namespace {

using nlohmann::json;

// Builds a question that is valid by default. Fields in `extra` are assigned last and so replace
// the defaults, which lets a case pass an empty `question` for an otherwise good record.
json q(const std::string& id, json extra = json::object()) {
  json out{{"id", id}, {"question", "Which one?"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}
// Options with nothing but a label, the one field an option must have.
json opts(std::initializer_list<std::string> labels) {
  json out = json::array();
  for (const auto& l : labels) out.push_back({{"label", l}});
  return out;
}
json args(json questions) { return {{"questions", std::move(questions)}}; }

TEST(AskUserArgs, EachRuleFailsWithItsMessage) {
  // Errors about the shape of the JSON, such as a missing field or a wrong type, end with this
  // reminder of the expected form. Errors about the content, such as a count or a length, do not.
  const std::string expected_tail = ". Expected {\"questions\": [{\"id\", \"question\", \"options\"?}]}.";
  struct Case {
    json args;
    std::string message;  // a prefix when `prefix` is set
    // Set for the text that is not valid JSON: only the fixed start of that message is compared,
    // and the detail after the colon is left open.
    bool prefix = false;
  };
  // Lengths and counts are tested one past their limit: 5 questions, a 65-character id, 1001, 121
  // and 501 characters of text, a 13-character header. The case with two ids "a" also has empty
  // question text, which pins the order: the duplicate is reported first. Labels are compared
  // without regard to letter case, beyond ASCII too ("Ärger" and "äRGER" clash), and runs of
  // spaces in them are reduced to one, as the message for "None of the above" shows. An id keeps
  // its inner spaces in the message.
  const std::vector<Case> cases = {
      {json::object(), "Invalid ask_user arguments: missing field `questions`" + expected_tail},
      {{{"questions", "[not json"}}, "`questions` must be an array of question objects: ", true},
      {args(json::array({{{"question", "x"}}})), "Invalid ask_user arguments: missing field `id`" + expected_tail},
      {args(json::array({q("a", {{"multi", "yes"}})})),
       "Invalid ask_user arguments: invalid type: string \"yes\", expected a boolean" + expected_tail},
      {args(json::array()), "Ask between 1 and 4 questions per call (got 0)."},
      {args(json::array({q("a"), q("b"), q("c"), q("d"), q("e")})), "Ask between 1 and 4 questions per call (got 5)."},
      {args(json::array({q(" \t ")})), "Every question needs a non-empty `id`."},
      {args(json::array({q("two  words")})),
       "Question id \"two words\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most 64 "
       "characters)."},
      {args(json::array({q(std::string(65, 'a'))})),
       "Question id \"" + std::string(65, 'a') +
           "\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most 64 characters)."},
      {args(json::array({q("a"), q("a", {{"question", ""}})})), "Question id \"a\" is used more than once."},
      {args(json::array({q("a", {{"question", "  \r \r "}})})), "Question \"a\" has empty `question` text."},
      {args(json::array({q("a", {{"question", std::string(1001, 'x')}})})),
       "Question \"a\" is too long (at most 1000 characters). Put context in your reply text instead."},
      {args(json::array({q("a", {{"header", "Thirteen char"}})})),
       "Header \"Thirteen char\" of question \"a\" is longer than 12 characters."},
      {args(json::array({q("a", {{"options", json::array()}})})),
       "Question \"a\" has an empty `options` array. Omit `options` for an open-ended question."},
      {args(json::array({q("a", {{"options", opts({"One"})}})})),
       "Question \"a\" must offer between 2 and 4 options (got 1), or omit `options`."},
      {args(json::array({q("a", {{"options", opts({"1", "2", "3", "4", "5"})}})})),
       "Question \"a\" must offer between 2 and 4 options (got 5), or omit `options`."},
      {args(json::array({q("a", {{"options", opts({"Yes", " \n "})}})})),
       "Question \"a\" has an option with an empty label."},
      {args(json::array({q("a", {{"options", opts({"Yes", std::string(121, 'l')})}})})),
       "Option \"" + std::string(121, 'l') +
           "\" of question \"a\" is too long (at most 120 characters). Move detail into `description`."},
      {args(json::array({q("a", {{"options", opts({"Yes", "OTHER"})}})})),
       "Option \"OTHER\" of question \"a\" is reserved: the user can always type their own answer, so remove it."},
      {args(json::array({q("a", {{"options", opts({"Yes", "None  of the   above"})}})})),
       "Option \"None of the above\" of question \"a\" is reserved: the user can always type their own answer, so "
       "remove it."},
      {args(json::array({q("a", {{"options", opts({"Ärger", "äRGER"})}})})),
       "Option \"äRGER\" appears more than once in question \"a\"."},
      {args(json::array({q("a", {{"options", json::array({{{"label", "Yes"}, {"description", std::string(501, 'd')}},
                                                          {{"label", "No"}}})}})})),
       "The description of option \"Yes\" in question \"a\" is too long (at most 500 characters)."},
      {args(json::array({q("a", {{"options", json::array({{{"label", "Yes"}, {"recommended", true}},
                                                          {{"label", "No"}, {"recommended", true}}})}})})),
       "Question \"a\" marks 2 options as recommended; mark at most one."},
  };
  for (const auto& c : cases) {
    auto r = validate_ask_user_args(c.args);
    // Fatal on purpose: error() may only be read when the result holds no value, so the loop must
    // not go on to the comparison after a case was accepted.
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    if (c.prefix) EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    else EXPECT_EQ(r.error(), c.message) << c.args.dump();
  }
}

TEST(AskUserArgs, NormalisedQuestions) {
  // Each option tests one clean-up: a padded label with a blank description, a Windows line break
  // inside a description, and a recommended option placed last. "other:" is allowed, as the colon
  // keeps it from matching the reserved word.
  json options = json::array({{{"label", " A "}, {"description", "  \r\n "}},
                              {{"label", "B"}, {"description", "line one\r\nline two"}},
                              {{"label", "other:"}, {"recommended", true}}});
  // The three questions cover padded text with a blank header, a multi flag without options, and
  // the array form. The ids pick_one and Pick_One would clash if ids were compared without letter
  // case.
  json questions = json::array({q("  pick_one  ", {{"question", " Which?\r\nReally? "}, {"header", "   "},
                                                   {"options", options}}),
                                q("Pick_One", {{"multi", true}, {"header", "Twelve chars"}}),
                                // The array form of a record, trailing optional fields left out.
                                json::array({"third", "Why?", nullptr, nullptr})});
  // The questions may also arrive as the JSON text of the array.
  auto r = validate_ask_user_args({{"questions", questions.dump()}});
  // Stops here with the validator's message on failure, because the lines below dereference the
  // result.
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto& first = (*r)[0];
  EXPECT_EQ(first.id, "pick_one");
  // The outer spaces go and the CRLF inside becomes a single newline; line breaks within the text
  // are kept.
  EXPECT_EQ(first.question, "Which?\nReally?");
  // A header of spaces only is treated as absent, not as an error. A blank option description is
  // treated the same way below.
  EXPECT_FALSE(first.header);
  EXPECT_FALSE(first.multi);
  ASSERT_EQ(first.options.size(), 3u);
  EXPECT_EQ(first.options[0].label, "other:");  // recommended first, then the given order
  // Option ids are given after the reordering, not by input position: "other:" was third and
  // becomes o1, A becomes o2 and B becomes o3. Answers that come back with these ids must
  // therefore be matched against the normalised list, not the model's original one.
  EXPECT_EQ(first.options[0].id, "o1");
  EXPECT_TRUE(first.options[0].recommended);
  EXPECT_EQ(first.options[1].label, "A");
  EXPECT_EQ(first.options[1].id, "o2");
  EXPECT_FALSE(first.options[1].description);
  EXPECT_EQ(first.options[2].id, "o3");
  EXPECT_EQ(first.options[2].description, "line one\nline two");
  EXPECT_EQ((*r)[1].id, "Pick_One");  // ids differ by letter case
  EXPECT_FALSE((*r)[1].multi);        // multi without options is single
  // Exactly 12 characters, the longest header that passes; the 13-character one is refused in the
  // test above.
  EXPECT_EQ((*r)[1].header, "Twelve chars");
  EXPECT_EQ((*r)[2].id, "third");
  // Two recommended options pass in a multi-select question.
  json multi = q("m", {{"multi", true},
                       {"options", json::array({{{"label", "X"}, {"recommended", true}},
                                                {{"label", "Y"}, {"recommended", true}}})}});
  // The same two marks on a single-choice question are refused in the test above, so the rule
  // depends on `multi`.
  EXPECT_TRUE(validate_ask_user_args(args(json::array({multi}))).has_value());
}

// Three questions for the result tests: single choice, multiple choice and open-ended. No option
// is recommended, so the order stays as given and o1, o2 and o3 are Alpha, Beta and Gamma. The
// arguments must stay valid, since the result is dereferenced without a check.
std::vector<AskUserQuestion> sample() {
  json options = json::array({{{"label", "Alpha"}}, {{"label", "Beta"}}, {{"label", "Gamma"}}});
  auto r = validate_ask_user_args(args(json::array({q("single", {{"options", options}}),
                                                    q("multi", {{"multi", true}, {"options", options}}),
                                                    q("open")})));
  return *r;
}

TEST(AskUserResult, AnswersMatchedOntoTheQuestions) {
  const auto questions = sample();
  // The answers break several rules at once: two known ids and one unknown for a single choice, a
  // repeated id for a multiple choice, an overlong text, and an answer to a question that was
  // never asked.
  std::vector<AskUserAnswer> answers = {
      {"single", {"o3", "o1", "o9"}, " note \r\n"},
      {"multi", {"o3", "o1", "o3"}, std::nullopt},
      {"open", {}, std::string(5000, 'w')},
      {"unknown", {"o1"}, "ignored"},
  };
  auto answered = build_answered_questions(questions, answers);
  // The result follows the questions, one entry each in their order. The answer for "unknown"
  // matches none of them and is dropped.
  ASSERT_EQ(answered.size(), 3u);
  // A single-choice question keeps one selection: of o3, o1 and o9 the first, o3, remains and is
  // given by its label.
  EXPECT_EQ(answered[0].selected, std::vector<std::string>{"Gamma"});
  // The same typed field has two roles. Next to a selection it is a note, trimmed of its line
  // break; for the open question below it becomes the free text.
  EXPECT_EQ(answered[0].note, "note");
  EXPECT_FALSE(answered[0].free_text);
  // Multiple selections come out in option order without repeats: o3, o1, o3 gives Alpha, Gamma.
  EXPECT_EQ(answered[1].selected, (std::vector<std::string>{"Alpha", "Gamma"}));
  // Typed text over the limit is cut, not refused: 5000 characters become 4000.
  EXPECT_EQ(answered[2].free_text, std::string(4000, 'w'));
  EXPECT_FALSE(answered[2].skipped);

  // Only "single" is answered, so the other two are listed as skipped and the opening line warns
  // about skipped questions. The typed text of two spaces counts as none and leaves no note in the
  // JSON.
  const std::string text = compose_ask_user_result(questions, {AskUserStatus::Answered, {{"single", {"o2"}, "  "}}});
  EXPECT_EQ(text,
            "The user answered your questions. Skipped questions are not consent: do not assume an answer for them.\n"
            "{\"answers\":[{\"id\":\"single\",\"question\":\"Which one?\",\"selected\":[\"Beta\"]},"
            "{\"id\":\"multi\",\"question\":\"Which one?\",\"skipped\":true},"
            "{\"id\":\"open\",\"question\":\"Which one?\",\"skipped\":true}],\"status\":\"answered\"}");
}

TEST(AskUserResult, EachOutcomeHasItsText) {
  const auto questions = sample();
  // Answered with no answers at all gets its own, stronger opening, though the JSON with the
  // questions still follows.
  EXPECT_TRUE(compose_ask_user_result(questions, {AskUserStatus::Answered, {}})
                  .starts_with("The user submitted without answering any question. This is not consent: do not assume "
                               "answers, and do not ask the same questions again with ask_user.\n{\"answers\":["));
  // With an answer to each of the three questions the warning about skipped ones is gone. The open
  // question counts as answered by its typed text alone.
  EXPECT_TRUE(compose_ask_user_result(
                  questions, {AskUserStatus::Answered, {{"single", {"o1"}, {}}, {"multi", {"o1"}, {}}, {"open", {}, "é"}}})
                  .starts_with("The user answered your questions. Continue with their answers in mind.\n"));
  // Discuss still lists the questions, so the model sees which ones were left open when the user
  // chose to talk.
  EXPECT_TRUE(compose_ask_user_result(questions, {AskUserStatus::Discuss, {}})
                  .ends_with("end your turn so the user can respond.\n{\"answers\":[{\"id\":\"single\",\"question\":"
                             "\"Which one?\",\"skipped\":true},{\"id\":\"multi\",\"question\":\"Which one?\",\"skipped\":"
                             "true},{\"id\":\"open\",\"question\":\"Which one?\",\"skipped\":true}],\"status\":\"discuss\"}"));
  // The selection passed along with Declined must not leak into the text: the JSON holds the
  // status and nothing else.
  EXPECT_EQ(compose_ask_user_result(questions, {AskUserStatus::Declined, {{"single", {"o1"}, {}}}}),
            "The user dismissed the questions without answering. This is not consent. Do not ask them again with "
            "ask_user: continue with what you know and state the assumptions you make, or ask in plain text and end "
            "your turn.\n{\"status\":\"declined\"}");
  EXPECT_EQ(compose_ask_user_result(questions, {AskUserStatus::Cancelled, {}}),
            "The questions closed before the user answered.\n{\"status\":\"cancelled\"}");
}

TEST(AskUserDefinition, DescriptionAndSchema) {
  // The expected text is written out in full, so any change of wording in the description has to
  // be repeated here.
  const std::vector<std::string> lines = {
      "Ask the user one to four short questions and wait for their answers. Use this only when a decision materially changes what you will do and you cannot resolve it from the conversation, the files, or sensible defaults. Do not use it for permission, confirmation, or progress check-ins.",
      "- Before calling, write the context the user needs to decide in your reply text; keep each question itself short.",
      "- Batch related questions into one call. Give each question a short snake_case `id`; answers are reported under it.",
      "- Offer 2-4 distinct options with a one-line `description` of the trade-off, or omit `options` for an open-ended question.",
      "- Set `recommended: true` on at most one option of a single-choice question, and only when one choice is clearly best practice rather than a matter of the user's taste.",
      "- Never add an \"Other\" option: the user can always type their own answer.",
      "- A skipped question or a dismissed dialog is not consent. Do not assume an answer, and do not ask the same question again with this tool.",
  };
  std::string want;
  // The newline goes before each line but the first, so the joined text neither starts nor ends
  // with one.
  for (const auto& line : lines) want += (want.empty() ? "" : "\n") + line;
  EXPECT_EQ(ask_user_tool_description(), want);
  // Kept const, so operator[] cannot add a missing key as null; the keys read below must exist in
  // the schema.
  const json p = *ask_user_tool_parameters();
  EXPECT_EQ(p["required"], json::array({"questions"}));
  const json& qs = p["properties"]["questions"];
  // The limits given to the model have to agree with the validator: 1 to 4 questions, and a header
  // of at most 12 characters.
  EXPECT_EQ(qs["minItems"], 1);
  EXPECT_EQ(qs["maxItems"], 4);
  const json& item = qs["items"];
  EXPECT_EQ(item["required"], json::array({"id", "question"}));
  EXPECT_EQ(item["properties"]["header"]["maxLength"], 12);
  // Only the label is required; description and recommended may be left out, as the option records
  // in the tests above do.
  EXPECT_EQ(item["properties"]["options"]["items"]["required"], json::array({"label"}));
  // Keys of every object in ascending byte order, and only the listed ones.
  EXPECT_EQ(p.dump().find("additionalProperties"), std::string::npos);
  // "properties" coming first, and "description" first within "questions", shows the sorted order
  // at two levels of nesting.
  EXPECT_TRUE(p.dump().starts_with("{\"properties\":{\"questions\":{\"description\":"));
}

}  // namespace
}  // namespace qm::agent::tools
