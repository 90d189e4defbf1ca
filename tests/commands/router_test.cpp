/*
 * Checks that the router finds each command by its exact name, reads its arguments and answers it
 * once. A test builds an ipc::Request, hands it to the router with a reply callback and inspects
 * the ipc::Response that comes back. Synchronous commands are captured in local variables, while
 * scheduled ones collect in a shared, mutex-guarded list that the test waits on. The table itself
 * is compared with name lists written out here, so adding or removing a command means changing the
 * counts, the expected names and one owner's list together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/router/command_table.h"
#include "src/router/router.h"
#include "tests/support/app_jobs.h"

namespace qm::router {
namespace {

// Collects the answers of calls and waits for them (scheduled commands answer from a task).
struct Answers {
  // Guards the list below, since replies may arrive on other threads while the test waits or
  // reads.
  std::mutex mu;
  std::condition_variable cv;
  // Kept in order of arrival, which need not be the order of the calls once several are under way.
  std::vector<std::pair<std::string, ipc::Response>> got;

  // The callback holds a pointer to this object, so the object must outlive every reply still to
  // come; tests wait for their answers before they leave. The name is a label of the test's
  // choosing and need not be the command: the key pair test files one import under "bad".
  ipc::Reply reply_for(std::string name) {
    return [this, name](ipc::Response r) {
      std::lock_guard lock(mu);
      got.emplace_back(name, std::move(r));
      cv.notify_all();
    };
  }
  // Returns false if fewer than n answers came within 20 seconds. Answers that arrived before the
  // call count too, because the predicate is checked before sleeping. More than n also passes, so
  // a test that cares about surplus answers checks the exact number afterwards.
  bool wait_for_count(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

// With raw set, the body goes as plain bytes and not as JSON arguments, which a command that reads
// a key rejects.
ipc::Request request(std::string name, std::string body = "{}", bool raw = false) {
  ipc::Request r;
  r.command = std::move(name);
  r.body = std::move(body);
  r.raw = raw;
  return r;
}

// One synchronous call's answer.
ipc::Response call_sync(AppHandle& app, std::string name, std::string body, bool raw = false) {
  // The callback writes to these locals by reference, so this helper suits only calls that are
  // answered before route_command returns.
  std::optional<ipc::Response> answer;
  int count = 0;
  route_command(app, request(std::move(name), std::move(body), raw), [&](ipc::Response r) {
    ++count;
    answer = std::move(r);
  });
  // Catches both a call left without an answer and one answered twice.
  EXPECT_EQ(count, 1);
  // With no answer the test has already failed above; a default response lets it go on without
  // reading an empty optional.
  return answer.value_or(ipc::Response{});
}

// Expects a failed response and returns its message. Errors travel as JSON: a string is unwrapped
// to its plain text, and any other value is returned in its serialized form, so a comparison still
// shows what came.
std::string error_text(const ipc::Response& r) {
  EXPECT_FALSE(r.ok) << r.json;
  auto j = nlohmann::json::parse(r.json);
  return j.is_string() ? j.get<std::string>() : j.dump();
}

// Pins the size of the table and the form of its names. The two dispatch kinds counted here make
// up 17 of the 190 entries, so a command moved to or from one of them changes a count.
TEST(CommandTable, NamesAreValidAndDispatchKindsAreCounted) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 190u);
  size_t sync = 0, by_router = 0;
  std::set<std::string_view> names;
  for (const auto& e : table) {
    // The bounds are tight: "get_user" has 8 characters and "list_conversation_ids_by_participant"
    // has 36. A shorter or longer new name needs them moved.
    EXPECT_GE(e.name.size(), 8u) << e.name;
    EXPECT_LE(e.name.size(), 36u) << e.name;
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
    // The set drops repeats, so its final size equals the table's only if no name occurs twice.
    names.insert(e.name);
    if (e.dispatch == Dispatch::Sync) ++sync;
    if (e.dispatch == Dispatch::Router) ++by_router;
  }
  EXPECT_EQ(names.size(), 190u);
  EXPECT_EQ(sync, 8u);
  EXPECT_EQ(by_router, 9u);
}

// The names the interface calls, written out apart from the router's table so that a name
// misspelt or dropped there shows up here.
TEST(CommandTable, HoldsExactlyTheNamesTheInterfaceCalls) {
  // The number after each group heading is the count of names in that group, and together they
  // make 190. A new command goes into its group here, and both the heading and the totals move
  // with it.
  const std::set<std::string_view> expected = {
    // application shell and key pair (3)
    "export_keypair", "generate_keypair", "import_keypair",
    // synchronous commands (8)
    "copy_image_to_clipboard", "detect_language", "get_attachment_url", "get_system_locales",
    "is_chrome_available", "is_keychain_available", "is_obscura_available", "prepare_svg_figure",
    // chat (4)
    "generate_conversation_title_manually", "regenerate_message", "send_message",
    "stop_generation",
    // chat streaming (1)
    "get_vision_fallback_status",
    // conversations and messages (53)
    "add_conversation_participant", "clear_messages_by_conversation", "create_conversation",
    "create_message", "delete_conversation", "delete_conversation_settings",
    "delete_messages_from", "extract_office_text_from_base64", "extract_office_text_from_storage",
    "extract_pdf_text_from_base64", "extract_pdf_text_from_path", "fetch_conversation_blobs", "fit_picture",
    "fork_conversation", "get_conversation", "get_conversation_participant_summary",
    "get_conversation_settings", "get_fetch_result", "get_fetch_results_by_message",
    "get_fetch_results_by_source", "get_file_attachment", "get_message_attachments",
    "get_message_contexts", "get_message_resources", "get_message_resources_batch",
    "get_message_steps", "get_path_file_size", "get_search_decision", "get_search_result",
    "get_search_result_items", "get_sibling_groups", "get_thinking_step", "get_turn_file_history",
    "list_conversation_ids_by_participant", "list_conversation_ids_by_preset",
    "list_conversation_ids_by_prompt", "list_conversation_participants", "list_conversations",
    "list_folder_for_attachment", "list_mention_candidates", "list_messages_by_conversation",
    "read_fetch_content", "read_file_as_base64", "read_file_content", "read_image_base64",
    "read_text_file_from_path", "remove_conversation_participant",
    "reset_conversation_tools_to_global", "restore_turn_files", "search_chat_history",
    "set_active_message", "update_conversation", "update_conversation_settings",
    // providers and models (27)
    "check_provider_api", "create_model", "create_model_parameter_preset", "create_provider",
    "delete_model", "delete_model_parameter_preset", "delete_provider", "fetch_anthropic_models",
    "fetch_ollama_models", "fetch_openai_models", "fetch_openrouter_models",
    "fetch_provider_models", "get_capabilities_cache_info", "get_default_model_parameter_preset",
    "get_model", "get_model_capabilities", "get_model_parameter_preset", "get_provider",
    "list_all_models", "list_model_parameter_presets", "list_models", "list_providers",
    "refresh_capabilities_cache", "set_default_model_parameter_preset", "update_model",
    "update_model_parameter_preset", "update_provider",
    // library and settings (29)
    "add_prompt_history_entry", "add_translation_history_entry", "clear_translation_history",
    "create_assistant", "create_prompt", "create_user", "delete_assistant", "delete_prompt",
    "delete_translation_history_entry", "get_assistant", "get_log_storage_info", "get_prompt",
    "get_prompt_history", "get_self_user", "get_setting", "get_today_log_paths", "get_user",
    "list_assistants", "list_prompts", "list_prompts_by_category", "list_translation_history",
    "list_users", "open_logs_directory", "set_log_level", "set_log_max_total_mb", "set_setting",
    "toggle_prompt_star", "update_assistant", "update_prompt",
    // permissions and review (9)
    "auto_review_run_anyway", "clear_permission_grants", "count_permission_grants",
    "get_auto_review_status", "get_bash_environment", "get_sandbox_status",
    "list_auto_review_markers", "resolve_permission", "set_bash_environment",
    // questions to the user (1)
    "resolve_ask_user",
    // what a page that starts or missed events reads again (5)
    "list_pending_requests", "list_reply_notices", "list_running_generations", "list_tool_call_reasons",
    "list_turn_failures",
    // MCP (21)
    "check_mcp_oauth_status", "complete_mcp_oauth", "create_mcp_server", "delete_mcp_server",
    "disconnect_mcp_server", "get_conversation_mcp_servers", "get_mcp_prompt", "get_mcp_server",
    "list_mcp_prompts", "list_mcp_server_tools", "list_mcp_servers", "probe_mcp_endpoint",
    "resolve_mcp_elicitation", "revoke_mcp_oauth", "set_all_tools_enabled",
    "set_mcp_bearer_token", "start_mcp_oauth", "test_mcp_connection", "test_mcp_stdio_connection",
    "toggle_mcp_server", "update_mcp_server",
    // web search (3)
    "extract_search_keywords", "get_search_providers", "perform_web_search",
    // skills (16)
    "create_skill", "create_user_skill", "delete_skill", "get_skill", "get_skill_sources",
    "list_skills", "open_skill_folder", "open_skills_directory", "read_skill_content",
    "save_skill_content", "scan_skills", "set_all_skills_enabled", "set_skill_source_enabled",
    "set_skills_enabled", "toggle_skill", "update_skill",
    // sync (10)
    "complete_sync_onboarding", "decline_sync_onboarding", "disable_sync", "enable_sync",
    "force_sync_publish", "get_sync_setup_state", "start_sync_onboarding", "sync_now",
    "try_join_sync", "unlock_sync",
  };
  // A name typed twice in the list above would vanish in the set; the size check reveals it before
  // the comparison with the table.
  ASSERT_EQ(expected.size(), 190u);
  // Sorted sets make the comparison independent of the order of the table's rows.
  std::set<std::string_view> sync, by_router, all;
  for (const auto& e : command_table()) {
    all.insert(e.name);
    if (e.dispatch == Dispatch::Sync) sync.insert(e.name);
    if (e.dispatch == Dispatch::Router) by_router.insert(e.name);
  }
  EXPECT_EQ(all, expected);
  // Names the members and not just their number, so two commands that swap their dispatch kind are
  // noticed even though the counts stay the same.
  EXPECT_EQ(sync, (std::set<std::string_view>{"copy_image_to_clipboard", "detect_language",
                                               "get_attachment_url", "get_system_locales",
                                               "is_chrome_available", "is_keychain_available",
                                               "is_obscura_available", "prepare_svg_figure"}));
  EXPECT_EQ(by_router,
            (std::set<std::string_view>{"fork_conversation", "generate_conversation_title_manually",
                                         "get_auto_review_status", "get_bash_environment",
                                         "get_fetch_results_by_source", "get_message_resources",
                                         "list_conversation_ids_by_prompt",
                                         "list_conversation_participants", "resolve_mcp_elicitation"}));
}

// Sends every command of the table through the router with an application that has no values
// registered by the test. What each one answers is not checked, just that it is taken and replies
// a single time.
TEST(Router, EveryCommandIsHandledAndAnsweredExactlyOnce) {
  AppHandle app;
  Answers answers;
  for (const auto& e : command_table()) {
    // Raw bytes: commands that read a key fail on their first argument, the others run; either
    // way each call is handled and answered once.
    bool handled = try_route_command(app, request(std::string(e.name), "\x01\x02", true),
                                     answers.reply_for(std::string(e.name)));
    // True means that the router took the call, not that the command succeeded.
    EXPECT_TRUE(handled) << e.name;
  }
  // The wait ends as soon as 190 answers are there, which alone does not rule out a surplus one;
  // the steps below do.
  ASSERT_TRUE(answers.wait_for_count(190));
  // Some commands leave work running on jobs of the application's group after they answer;
  // once those have ended, no second answer can still come.
  EXPECT_TRUE(test::wait_for_app_jobs());
  // The list is read under the lock, as a reply could still be writing to it.
  std::lock_guard lock(answers.mu);
  std::multiset<std::string> seen;
  for (auto& [name, r] : answers.got) seen.insert(name);
  // The total alone could hide one command that answered twice and another that stayed silent; the
  // count per name below tells them apart.
  EXPECT_EQ(seen.size(), 190u);
  for (const auto& e : command_table()) EXPECT_EQ(seen.count(std::string(e.name)), 1u) << e.name;
}

// Near misses of a real name: changed case, a space before or after, one letter more, and the
// empty name. The repeated one has 37 characters, one more than the longest name in the table.
TEST(Router, MatchingIsExact) {
  AppHandle app;
  for (std::string name : {"get_User", "get_user ", "get_userx", "", " get_user", "GET_USER",
                           "get_user_get_user_get_user_get_user_x", "plugin:process|exit"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    // For an unknown name, try_route_command returns false and leaves the reply untouched, so the
    // caller can still answer. route_command does answer, with the error text checked below, which
    // repeats the name unchanged, spaces included.
    EXPECT_FALSE(try_route_command(app, request(name), [&](ipc::Response) { answered = true; }));
    EXPECT_FALSE(answered);
    EXPECT_EQ(error_text(call_sync(app, name, "{}")), "Command " + name + " not found");
  }
  // The counterpart: the correctly spelt name is found, so the refusals above come from the
  // spelling.
  EXPECT_NE(find_command("get_user"), nullptr);
}

// Compares whole error texts, so any change in the wording of an argument error shows up here.
TEST(Router, ArgumentErrorsUseTheReplyPathTexts) {
  AppHandle app;
  // Each case breaks one rule and expects the first argument that fails to be named. A body that
  // is a JSON array counts as lacking the key, while raw bytes get a text of their own. An
  // explicit null is a wrong type and not a missing key. In prepare_svg_figure the palette is
  // reported before the options: the case with an empty palette lacks the options as well, yet the
  // error names `palette`. Keys must match exactly, so "storage_path" does not stand in for
  // "storagePath".
  struct Case {
    std::string command, body;
    bool raw;
    std::string expected;
  } cases[] = {
      {"detect_language", "{}", false,
       "invalid args `text` for command `detect_language`: command detect_language missing required key text"},
      {"detect_language", "[1,2]", false,
       "invalid args `text` for command `detect_language`: command detect_language missing required key text"},
      {"detect_language", "bytes", true,
       "invalid args `text` for command `detect_language`: command detect_language expected a value for key text but the IPC call used a bytes payload"},
      {"detect_language", R"({"text":5})", false,
       "invalid args `text` for command `detect_language`: invalid type: integer `5`, expected a string"},
      {"detect_language", R"({"text":null})", false,
       "invalid args `text` for command `detect_language`: invalid type: null, expected a string"},
      {"prepare_svg_figure", R"({"source":"<svg/>","palette":{}})", false,
       "invalid args `palette` for command `prepare_svg_figure`: missing field `fg`"},
      {"prepare_svg_figure",
       R"({"source":"<svg/>","palette":{"fg":"#000","muted":"#111","border":"#222","surface":"#333","accent":"#444","success":"#555","warning":"#666","error":"#777","isDark":false}})",
       false,
       "invalid args `options` for command `prepare_svg_figure`: command prepare_svg_figure missing required key options"},
      {"prepare_svg_figure",
       R"({"source":"<svg/>","palette":{"fg":"#000","muted":"#111","border":"#222","surface":"#333","accent":"#444","success":"#555","warning":"#666","error":"#777","isDark":false},"options":null})",
       false,
       "invalid args `options` for command `prepare_svg_figure`: invalid type: null, expected struct SvgPrepareOptionsInput"},
      {"get_attachment_url", R"({"storage_path":"x"})", false,
       "invalid args `storagePath` for command `get_attachment_url`: command get_attachment_url missing required key storagePath"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, because all of them share the one check below.
    SCOPED_TRACE(c.command + " " + c.body);
    EXPECT_EQ(error_text(call_sync(app, c.command, c.body, c.raw)), c.expected);
  }
}

TEST(Router, CommandsWithoutArgumentsIgnoreTheirPayload) {
  AppHandle app;
  // The last body is built with an explicit length, since a plain C string would end at its
  // leading zero byte and come out empty.
  for (std::string body : {std::string("{}"), std::string("{\"extra\":1}"), std::string("\x00\xff", 2)}) {
    auto r = call_sync(app, "is_keychain_available", body, body.size() == 2);
    EXPECT_TRUE(r.ok);
    // Whether a keychain is available depends on the machine, so the test checks the type of the
    // answer and not its value.
    EXPECT_TRUE(nlohmann::json::parse(r.json).is_boolean());
  }
}

// Starts 32 calls of one scheduled command without waiting in between, so that they can overlap.
// The answers themselves are not examined, because the subject is that none is lost or doubled.
TEST(Router, ScheduledCommandsRunConcurrentlyAndAnswerOnce) {
  AppHandle app;
  Answers answers;
  for (int i = 0; i < 32; ++i) route_command(app, request("get_user", R"({"id":"x"})"), answers.reply_for("get_user"));
  ASSERT_TRUE(answers.wait_for_count(32));
  std::lock_guard lock(answers.mu);
  // The wait is content with 32 or more; this check fails if an extra answer has arrived by now.
  EXPECT_EQ(answers.got.size(), 32u);
}

// Asks for a value that nobody registered. The type is local to this test, so no other code can
// have put one into the application.
TEST(Router, ManagedValueThatIsNotRegisteredNamesParameterAndCommand) {
  struct NotRegistered {};
  AppHandle app;
  // The call object is built directly and no handler runs; the command name in the request is
  // there to appear in the error.
  commands::Call call(app, request("list_users"));
  try {
    call.state<NotRegistered>("state");
    // Reached if the lookup returns and does not throw; without it the test would pass with no
    // check made.
    FAIL() << "expected an error";
  } catch (const commands::CommandError& e) {
    std::string text = e.what();
    // Looks for the parts a reader of the error needs, the parameter, the command and the reason,
    // and leaves the rest of the sentence free to change.
    EXPECT_NE(text.find("`state`"), std::string::npos) << text;
    EXPECT_NE(text.find("`list_users`"), std::string::npos) << text;
    EXPECT_NE(text.find("not managed"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qm::router

namespace qm::router {
namespace {

// The commands of the parts without a list of their own below. Each command of the table is
// listed by exactly one owner.
const std::set<std::string> kAvailable = {
    "copy_image_to_clipboard", "detect_language",      "export_keypair",      "generate_keypair",
    "get_attachment_url",      "get_system_locales",   "import_keypair",      "is_chrome_available",
    "is_keychain_available",   "is_obscura_available", "prepare_svg_figure",
    // permission cards and remembered grants
    "clear_permission_grants", "count_permission_grants", "resolve_permission",
    // what is waiting or running, or failed, or ran unasked, for a page that starts or missed events
    "list_pending_requests", "list_reply_notices", "list_running_generations", "list_tool_call_reasons",
    "list_turn_failures",
    // automatic review
    "auto_review_run_anyway", "get_auto_review_status", "list_auto_review_markers",
    // shell tool settings
    "get_bash_environment", "get_sandbox_status", "set_bash_environment",
    // conversations and messages
    "add_conversation_participant", "clear_messages_by_conversation", "create_conversation",
    "create_message", "delete_conversation", "delete_conversation_settings", "delete_messages_from",
    "fetch_conversation_blobs", "fit_picture", "fork_conversation", "get_conversation",
    "get_conversation_participant_summary", "get_conversation_settings", "get_fetch_result",
    "get_fetch_results_by_message", "get_fetch_results_by_source", "get_file_attachment",
    "get_message_attachments", "get_message_contexts", "get_message_resources",
    "get_message_resources_batch", "get_message_steps", "get_search_decision", "get_search_result",
    "get_search_result_items", "get_sibling_groups", "get_thinking_step",
    "list_conversation_ids_by_participant", "list_conversation_ids_by_preset",
    "list_conversation_ids_by_prompt", "list_conversation_participants", "list_conversations",
    "list_messages_by_conversation", "remove_conversation_participant",
    "reset_conversation_tools_to_global", "search_chat_history", "set_active_message",
    "update_conversation", "update_conversation_settings", "read_fetch_content", "read_file_content",
    "read_image_base64", "read_text_file_from_path", "read_file_as_base64", "get_path_file_size",
    "list_folder_for_attachment", "list_mention_candidates",
    "get_vision_fallback_status", "get_turn_file_history", "restore_turn_files",
    // document text
    "extract_office_text_from_base64", "extract_office_text_from_storage", "extract_pdf_text_from_base64",
    "extract_pdf_text_from_path",
    // web search
    "extract_search_keywords", "get_search_providers", "perform_web_search",
};

// The library and settings commands (assistants, settings, logs, users, prompts, histories).
const std::set<std::string> kLibraryCommands = {
    "add_prompt_history_entry", "add_translation_history_entry", "clear_translation_history",
    "create_assistant", "create_prompt", "create_user", "delete_assistant", "delete_prompt",
    "delete_translation_history_entry", "get_assistant", "get_log_storage_info", "get_prompt",
    "get_prompt_history", "get_self_user", "get_setting", "get_today_log_paths", "get_user",
    "list_assistants", "list_prompts", "list_prompts_by_category", "list_translation_history",
    "list_users", "open_logs_directory", "set_log_level", "set_log_max_total_mb", "set_setting",
    "toggle_prompt_star", "update_assistant", "update_prompt",
};

// The provider, model, preset and capabilities commands.
const std::set<std::string> kProviderCommands = {
    "check_provider_api", "create_model", "create_model_parameter_preset", "create_provider",
    "delete_model", "delete_model_parameter_preset", "delete_provider", "fetch_anthropic_models",
    "fetch_ollama_models", "fetch_openai_models", "fetch_openrouter_models",
    "fetch_provider_models", "get_capabilities_cache_info", "get_default_model_parameter_preset",
    "get_model", "get_model_capabilities", "get_model_parameter_preset", "get_provider",
    "list_all_models", "list_model_parameter_presets", "list_models", "list_providers",
    "refresh_capabilities_cache", "set_default_model_parameter_preset", "update_model",
    "update_model_parameter_preset", "update_provider",
};
// The MCP server commands (records, conversation servers, live connections, tool listings, prompts).
const std::set<std::string> kMcpCommands = {
    "check_mcp_oauth_status", "complete_mcp_oauth", "create_mcp_server", "delete_mcp_server",
    "disconnect_mcp_server", "get_conversation_mcp_servers", "get_mcp_prompt", "get_mcp_server",
    "list_mcp_prompts", "list_mcp_server_tools", "list_mcp_servers", "probe_mcp_endpoint",
    "resolve_mcp_elicitation", "revoke_mcp_oauth", "set_all_tools_enabled", "set_mcp_bearer_token",
    "start_mcp_oauth", "test_mcp_connection", "test_mcp_stdio_connection", "toggle_mcp_server",
    "update_mcp_server",
};

// The chat commands that start, answer again and stop turns.
const std::set<std::string> kChatCommands = {"generate_conversation_title_manually", "regenerate_message",
                                             "resolve_ask_user", "send_message", "stop_generation"};

// The skill commands.
const std::set<std::string> kSkillCommands = {
    "create_skill", "create_user_skill", "delete_skill", "get_skill", "get_skill_sources",
    "list_skills", "open_skill_folder", "open_skills_directory", "read_skill_content",
    "save_skill_content", "scan_skills", "set_all_skills_enabled", "set_skill_source_enabled",
    "set_skills_enabled", "toggle_skill", "update_skill",
};

// The commands about synchronizing data. None of them has the dispatch kind Sync, which concerns
// how a command is answered.
const std::set<std::string> kSyncCommands = {
    "complete_sync_onboarding", "decline_sync_onboarding", "disable_sync", "enable_sync",
    "force_sync_publish", "get_sync_setup_state", "start_sync_onboarding", "sync_now",
    "try_join_sync", "unlock_sync"};

// Ties the table to the owner lists in both directions: each table entry has a handler and one
// owner, and each listed name exists in the table. A new command therefore fails here until it is
// added to one list.
TEST(Router, EveryCommandHasItsHandlerAndExactlyOneOwner) {
  // Pointers avoid copying the sets. A new owner list must be entered here, or its commands count
  // as having no owner.
  const std::vector<const std::set<std::string>*> owners = {&kAvailable,   &kLibraryCommands, &kProviderCommands,
                                                            &kChatCommands, &kMcpCommands,     &kSkillCommands,
                                                            &kSyncCommands};
  std::set<std::string> in_table;
  for (const auto& e : command_table()) {
    const std::string name(e.name);
    in_table.insert(name);
    EXPECT_NE(e.handler, nullptr) << name << " would answer \"not available yet\"";
    std::size_t listed = 0;
    // A set counts a name as 0 or 1, so the sum is the number of owners: 0 means that nobody lists
    // the command, 2 that two lists claim it.
    for (const auto* owner : owners) listed += owner->count(name);
    EXPECT_EQ(listed, 1u) << name;
  }
  // No owner lists a name the table lacks (a misspelt or removed command).
  for (const auto* owner : owners)
    for (const auto& name : *owner) EXPECT_TRUE(in_table.count(name)) << name;
}

// Sends a generated pair through export and import and expects it back unchanged. Each step needs
// the result of the one before, so the test waits for an answer before it builds the next request.
TEST(Router, KeyPairCommandsRoundTrip) {
  AppHandle app;
  Answers answers;
  // The command takes no arguments, so bytes that are no JSON must not stop it.
  route_command(app, request("generate_keypair", "garbage", true), answers.reply_for("generate_keypair"));
  ASSERT_TRUE(answers.wait_for_count(1));
  nlohmann::json pair;
  {
    // The inner block releases the lock before the next call; held any longer, it would block the
    // reply that the test then waits for.
    std::lock_guard lock(answers.mu);
    ASSERT_TRUE(answers.got[0].second.ok) << answers.got[0].second.json;
    pair = nlohmann::json::parse(answers.got[0].second.json);
  }
  ASSERT_TRUE(pair.contains("public_key"));
  // The answer spells its keys with underscores, while the arguments of the export command are in
  // camel case, so the values are carried over by hand.
  nlohmann::json args = {{"publicKey", pair["public_key"]}, {"privateKey", pair["private_key"]}};
  // This is the sole call under way, so its answer is certain to be the second entry.
  route_command(app, request("export_keypair", args.dump()), answers.reply_for("export_keypair"));
  ASSERT_TRUE(answers.wait_for_count(2));
  std::string exported;
  {
    std::lock_guard lock(answers.mu);
    ASSERT_TRUE(answers.got[1].second.ok) << answers.got[1].second.json;
    // The exported document arrives as a JSON string. Taking the string out removes one layer of
    // escaping and leaves the text that the import expects.
    exported = nlohmann::json::parse(answers.got[1].second.json).get<std::string>();
  }
  // The document is passed as a string inside the arguments, so dump() escapes it again. Writing
  // it in as a nested object would give the key another type.
  route_command(app, request("import_keypair", nlohmann::json{{"json", exported}}.dump()),
                answers.reply_for("import_keypair"));
  // Well-formed arguments around a faulty document: the inner public_key is a number. The error
  // must therefore come from reading the document and not from reading the arguments.
  route_command(app, request("import_keypair", R"({"json":"{\"public_key\":1}"})"), answers.reply_for("bad"));
  ASSERT_TRUE(answers.wait_for_count(4));
  std::lock_guard lock(answers.mu);
  // Both imports were under way together and may have finished in either order, so entries 2 and 3
  // are told apart by label and not by position.
  for (size_t i = 2; i < 4; ++i) {
    auto& [name, r] = answers.got[i];
    if (name == "import_keypair") {
      ASSERT_TRUE(r.ok) << r.json;
      // Compares the whole object, so a missing, extra or altered key fails as well.
      EXPECT_EQ(nlohmann::json::parse(r.json), pair);
    } else {
      EXPECT_FALSE(r.ok);
      // Searches the serialized error directly. That works because the expected text has no quotes
      // or backslashes, which JSON would have escaped.
      EXPECT_NE(r.json.find("invalid type: integer `1`, expected a string"), std::string::npos) << r.json;
    }
  }
}

}  // namespace
}  // namespace qm::router
