#include "agent-core/tools/ask_user/ask_user_tool.h"

#include <nlohmann/json.hpp>

#include "agent-core/tools/ask_user/questions.h"
#include "platform/log/log.h"

namespace qm::agent::tools {
namespace {

constexpr std::string_view kAskUserToolLogTarget = "quillmere_agent_core::tools::ask_user";

Json text_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

}  // namespace

std::string ask_user_tool_description() {
  return "Ask the user one to four short questions and wait for their answers. Use this only when a decision "
         "materially changes what you will do and you cannot resolve it from the conversation, the files, or sensible "
         "defaults. Do not use it for permission, confirmation, or progress check-ins.\n"
         "- Before calling, write the context the user needs to decide in your reply text; keep each question itself "
         "short.\n"
         "- Batch related questions into one call. Give each question a short snake_case `id`; answers are reported "
         "under it.\n"
         "- Offer 2-4 distinct options with a one-line `description` of the trade-off, or omit `options` for an "
         "open-ended question.\n"
         "- Set `recommended: true` on at most one option of a single-choice question, and only when one choice is "
         "clearly best practice rather than a matter of the user's taste.\n"
         "- Never add an \"Other\" option: the user can always type their own answer.\n"
         "- A skipped question or a dismissed dialog is not consent. Do not assume an answer, and do not ask the same "
         "question again with this tool.";
}

namespace {

Json build_ask_user_schema() {
  // nlohmann's default object keeps its keys sorted, as every schema the system builds does.
  Json option = {
      {"type", "object"},
      {"properties",
       {{"label", text_property("Concise choice text (1-5 words).")},
        {"description", text_property("One line on what this choice means or its trade-off.")},
        {"recommended",
         {{"type", "boolean"},
          {"description", "Mark the option you recommend. At most one per single-choice question."}}}}},
      {"required", Json::array({"label"})},
  };
  Json question = {
      {"type", "object"},
      {"properties",
       {{"id", text_property("Short snake_case identifier, unique within this call. The answer is reported under it.")},
        {"question", text_property("The complete question, ending with a question mark.")},
        {"header",
         {{"type", "string"},
          {"maxLength", 12},
          {"description", "Very short label shown as a chip, at most 12 characters (e.g. \"Database\")."}}},
        {"multi", {{"type", "boolean"}, {"description", "Allow the user to select several options. Default false."}}},
        {"options",
         {{"type", "array"},
          {"minItems", 2},
          {"maxItems", 4},
          {"items", std::move(option)},
          {"description",
           "2-4 distinct choices. Omit for an open-ended question. Never include an \"Other\" option; the user can "
           "always type their own answer."}}}}},
      {"required", Json::array({"id", "question"})},
  };
  return Json{
      {"type", "object"},
      {"properties",
       {{"questions",
         {{"type", "array"},
          {"minItems", 1},
          {"maxItems", 4},
          {"description", "The questions to ask, in display order (1-4)."},
          {"items", std::move(question)}}}}},
      {"required", Json::array({"questions"})},
  };
}

}  // namespace

// The schema depends on nothing: built once, on first use.
ToolSchema ask_user_tool_parameters() {
  static const ToolSchema schema = build_ask_user_schema();
  return schema;
}

ToolResult AskUserTool::call(const Json& args, const ToolContext& ctx) const {
  auto questions = validate_ask_user_args(args);
  if (!questions) return std::unexpected(ToolError{std::move(questions.error())});
  qm::log::info(kAskUserToolLogTarget, "🔧 [tool-call] ask_user: {} question(s)", questions->size());
  AskUserOutcome outcome;
  if (hook_) {
    std::unique_ptr<PendingAskUser> pending =
        ctx.call_id.empty() ? hook_->ask(*questions) : hook_->ask(*questions, ctx.call_id);
    if (pending) outcome = pending->wait(ctx.cancel);
  }
  qm::log::info(kAskUserToolLogTarget, "❓ [ask_user] outcome: {}", to_string(outcome.status));
  return text_output(compose_ask_user_result(*questions, outcome));
}

}  // namespace qm::agent::tools
