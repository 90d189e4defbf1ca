/*
 * Maps a command name to its dispatch kind, a text label and its handler, in a constant table that
 * is searched by halving. No handler is called here: the lookup hands out the entry, and its user
 * acts on the dispatch kind and the function pointer. The search depends on the rows being in
 * strict byte order, which is checked while compiling, together with the row count. A new command
 * therefore needs its handler's header, a row at the sorted place and a raised count. As the table
 * never changes after compilation, lookups from several threads need no lock.
 */
#include "src/router/command_table.h"

#include <algorithm>
#include <array>

#include "src/commands/auto_review/auto_review_commands.h"
#include "src/commands/aux_model_commands.h"
#include "src/commands/bash_environment/bash_environment.h"
#include "src/commands/chat/chat.h"
#include "src/commands/chat/title_command.h"
#include "src/commands/conversation_settings/settings.h"
#include "src/commands/conversations/conversations.h"
#include "src/commands/documents/documents.h"
#include "src/commands/synchronous_commands.h"
#include "src/commands/file_history/file_history.h"
#include "src/commands/keypair_commands.h"
#include "src/commands/library/assistants.h"
#include "src/commands/library/histories.h"
#include "src/commands/library/logs.h"
#include "src/commands/library/prompts.h"
#include "src/commands/library/settings.h"
#include "src/commands/library/users.h"
#include "src/commands/mcp/elicitation.h"
#include "src/commands/mcp/prompts.h"
#include "src/commands/mcp/oauth.h"
#include "src/commands/mcp/servers.h"
#include "src/commands/messages/messages.h"
#include "src/commands/permissions/permissions.h"
#include "src/commands/providers/capabilities.h"
#include "src/commands/providers/check_api.h"
#include "src/commands/providers/model_fetch.h"
#include "src/commands/providers/models.h"
#include "src/commands/providers/presets.h"
#include "src/commands/providers/providers.h"
#include "src/commands/questions/questions.h"
#include "src/commands/resources/local_files.h"
#include "src/commands/resources/message_resources.h"
#include "src/commands/resync/resync.h"
#include "src/commands/search/search.h"
#include "src/commands/pictures/pictures.h"
#include "src/commands/web_search/web_search_commands.h"
#include "src/commands/skills/skills.h"
#include "src/commands/sync/sync.h"

namespace qm::router {
namespace {

namespace lib = commands::library::ipc;
namespace prov = commands::providers::ipc;
namespace chat = commands::chat::ipc;
namespace perm = commands::permissions::ipc;
namespace mcps = commands::mcp_servers::ipc;
namespace skl = commands::skills::ipc;
namespace mcpo = commands::mcp_oauth::ipc;
using commands::copy_image_to_clipboard;
using commands::detect_language;
using commands::export_keypair;
using commands::generate_keypair;
using commands::import_keypair;
using commands::get_attachment_url;
using commands::get_system_locales;
using commands::get_vision_fallback_status;
using commands::is_chrome_available;
using commands::is_keychain_available;
using commands::is_obscura_available;
using commands::prepare_svg_figure;

// Sorted by name. A null handler means the part of the system that owns the command is not
// built yet; the call is answered "<name>: not available yet".
constexpr std::array kTable = std::to_array<CommandEntry>({
    {"add_conversation_participant", Dispatch::Arm, "conversations", &commands::ipc::add_conversation_participant},
    {"add_prompt_history_entry", Dispatch::Arm, "library", &lib::add_prompt_history_entry},
    {"add_translation_history_entry", Dispatch::Arm, "library", &lib::add_translation_history_entry},
    {"auto_review_run_anyway", Dispatch::Arm, "permissions", &commands::auto_review::ipc::auto_review_run_anyway},
    {"check_mcp_oauth_status", Dispatch::Arm, "mcp", &mcpo::check_mcp_oauth_status},
    {"check_provider_api", Dispatch::Arm, "providers", &prov::check_provider_api},
    {"clear_messages_by_conversation", Dispatch::Arm, "conversations", &commands::ipc::clear_messages_by_conversation},
    {"clear_permission_grants", Dispatch::Arm, "permissions", &perm::clear_permission_grants},
    {"clear_translation_history", Dispatch::Arm, "library", &lib::clear_translation_history},
    {"complete_mcp_oauth", Dispatch::Arm, "mcp", &mcpo::complete_mcp_oauth},
    {"complete_sync_onboarding", Dispatch::Arm, "sync", &commands::sync::ipc::complete_sync_onboarding},
    {"copy_image_to_clipboard", Dispatch::Sync, "dispatch", &copy_image_to_clipboard},
    {"count_permission_grants", Dispatch::Arm, "permissions", &perm::count_permission_grants},
    {"create_assistant", Dispatch::Arm, "library", &lib::create_assistant},
    {"create_conversation", Dispatch::Arm, "conversations", &commands::ipc::create_conversation},
    {"create_mcp_server", Dispatch::Arm, "mcp", &mcps::create_mcp_server},
    {"create_message", Dispatch::Arm, "conversations", &commands::ipc::create_message},
    {"create_model", Dispatch::Arm, "providers", &prov::create_model},
    {"create_model_parameter_preset", Dispatch::Arm, "providers", &prov::create_model_parameter_preset},
    {"create_prompt", Dispatch::Arm, "library", &lib::create_prompt},
    {"create_provider", Dispatch::Arm, "providers", &prov::create_provider},
    {"create_skill", Dispatch::Arm, "skills", &skl::create_skill},
    {"create_user", Dispatch::Arm, "library", &lib::create_user},
    {"create_user_skill", Dispatch::Arm, "skills", &skl::create_user_skill},
    {"decline_sync_onboarding", Dispatch::Arm, "sync", &commands::sync::ipc::decline_sync_onboarding},
    {"delete_assistant", Dispatch::Arm, "library", &lib::delete_assistant},
    {"delete_conversation", Dispatch::Arm, "conversations", &commands::ipc::delete_conversation},
    {"delete_conversation_settings", Dispatch::Arm, "conversations", &commands::ipc::delete_conversation_settings},
    {"delete_mcp_server", Dispatch::Arm, "mcp", &mcps::delete_mcp_server},
    {"delete_messages_from", Dispatch::Arm, "conversations", &commands::ipc::delete_messages_from},
    {"delete_model", Dispatch::Arm, "providers", &prov::delete_model},
    {"delete_model_parameter_preset", Dispatch::Arm, "providers", &prov::delete_model_parameter_preset},
    {"delete_prompt", Dispatch::Arm, "library", &lib::delete_prompt},
    {"delete_provider", Dispatch::Arm, "providers", &prov::delete_provider},
    {"delete_skill", Dispatch::Arm, "skills", &skl::delete_skill},
    {"delete_translation_history_entry", Dispatch::Arm, "library", &lib::delete_translation_history_entry},
    {"detect_language", Dispatch::Sync, "dispatch", &detect_language},
    {"disable_sync", Dispatch::Arm, "sync", &commands::sync::ipc::disable_sync},
    {"disconnect_mcp_server", Dispatch::Arm, "mcp", &mcps::disconnect_mcp_server},
    {"enable_sync", Dispatch::Arm, "sync", &commands::sync::ipc::enable_sync},
    {"export_keypair", Dispatch::Arm, "shell", &export_keypair},
    {"extract_office_text_from_base64", Dispatch::Arm, "conversations", &commands::ipc::extract_office_text_from_base64},
    {"extract_office_text_from_storage", Dispatch::Arm, "conversations", &commands::ipc::extract_office_text_from_storage},
    {"extract_pdf_text_from_base64", Dispatch::Arm, "conversations", &commands::ipc::extract_pdf_text_from_base64},
    {"extract_pdf_text_from_path", Dispatch::Arm, "conversations", &commands::ipc::extract_pdf_text_from_path},
    {"extract_search_keywords", Dispatch::Arm, "web_search", &commands::web_search_commands::extract_search_keywords},
    {"fetch_anthropic_models", Dispatch::Arm, "providers", &prov::fetch_anthropic_models},
    {"fetch_conversation_blobs", Dispatch::Arm, "conversations", &commands::ipc::fetch_conversation_blobs},
    {"fetch_ollama_models", Dispatch::Arm, "providers", &prov::fetch_ollama_models},
    {"fetch_openai_models", Dispatch::Arm, "providers", &prov::fetch_openai_models},
    {"fetch_openrouter_models", Dispatch::Arm, "providers", &prov::fetch_openrouter_models},
    {"fetch_provider_models", Dispatch::Arm, "providers", &prov::fetch_provider_models},
    {"fit_picture", Dispatch::Arm, "conversations", &commands::pictures::fit_picture},
    {"force_sync_publish", Dispatch::Arm, "sync", &commands::sync::ipc::force_sync_publish},
    {"fork_conversation", Dispatch::Router, "conversations", &commands::ipc::fork_conversation},
    {"generate_conversation_title_manually", Dispatch::Router, "chat", &chat::generate_conversation_title_manually},
    {"generate_keypair", Dispatch::Arm, "shell", &generate_keypair},
    {"get_assistant", Dispatch::Arm, "library", &lib::get_assistant},
    {"get_attachment_url", Dispatch::Sync, "dispatch", &get_attachment_url},
    {"get_auto_review_status", Dispatch::Router, "permissions", &commands::auto_review::ipc::get_auto_review_status},
    {"get_bash_environment", Dispatch::Router, "permissions", &commands::bash_environment::ipc::get_bash_environment},
    {"get_capabilities_cache_info", Dispatch::Arm, "providers", &prov::get_capabilities_cache_info},
    {"get_conversation", Dispatch::Arm, "conversations", &commands::ipc::get_conversation},
    {"get_conversation_mcp_servers", Dispatch::Arm, "mcp", &mcps::get_conversation_mcp_servers},
    {"get_conversation_participant_summary", Dispatch::Arm, "conversations", &commands::ipc::get_conversation_participant_summary},
    {"get_conversation_settings", Dispatch::Arm, "conversations", &commands::ipc::get_conversation_settings},
    {"get_default_model_parameter_preset", Dispatch::Arm, "providers", &prov::get_default_model_parameter_preset},
    {"get_fetch_result", Dispatch::Arm, "conversations", &commands::ipc::get_fetch_result},
    {"get_fetch_results_by_message", Dispatch::Arm, "conversations", &commands::ipc::get_fetch_results_by_message},
    {"get_fetch_results_by_source", Dispatch::Router, "conversations", &commands::ipc::get_fetch_results_by_source},
    {"get_file_attachment", Dispatch::Arm, "conversations", &commands::ipc::get_file_attachment},
    {"get_log_storage_info", Dispatch::Arm, "library", &lib::get_log_storage_info},
    {"get_mcp_prompt", Dispatch::Arm, "mcp", &commands::mcp_prompts::ipc::get_mcp_prompt},
    {"get_mcp_server", Dispatch::Arm, "mcp", &mcps::get_mcp_server},
    {"get_message_attachments", Dispatch::Arm, "conversations", &commands::ipc::get_message_attachments},
    {"get_message_contexts", Dispatch::Arm, "conversations", &commands::ipc::get_message_contexts},
    {"get_message_resources", Dispatch::Router, "conversations", &commands::ipc::get_message_resources},
    {"get_message_resources_batch", Dispatch::Arm, "conversations", &commands::ipc::get_message_resources_batch},
    {"get_message_steps", Dispatch::Arm, "conversations", &commands::ipc::get_message_steps},
    {"get_model", Dispatch::Arm, "providers", &prov::get_model},
    {"get_model_capabilities", Dispatch::Arm, "providers", &prov::get_model_capabilities},
    {"get_model_parameter_preset", Dispatch::Arm, "providers", &prov::get_model_parameter_preset},
    {"get_path_file_size", Dispatch::Arm, "conversations", &commands::ipc::get_path_file_size},
    {"get_prompt", Dispatch::Arm, "library", &lib::get_prompt},
    {"get_prompt_history", Dispatch::Arm, "library", &lib::get_prompt_history},
    {"get_provider", Dispatch::Arm, "providers", &prov::get_provider},
    {"get_sandbox_status", Dispatch::Arm, "permissions", &commands::bash_environment::ipc::get_sandbox_status},
    {"get_search_decision", Dispatch::Arm, "conversations", &commands::ipc::get_search_decision},
    {"get_search_providers", Dispatch::Arm, "web_search", &commands::web_search_commands::get_search_providers},
    {"get_search_result", Dispatch::Arm, "conversations", &commands::ipc::get_search_result},
    {"get_search_result_items", Dispatch::Arm, "conversations", &commands::ipc::get_search_result_items},
    {"get_self_user", Dispatch::Arm, "library", &lib::get_self_user},
    {"get_setting", Dispatch::Arm, "library", &lib::get_setting},
    {"get_sibling_groups", Dispatch::Arm, "conversations", &commands::ipc::get_sibling_groups},
    {"get_skill", Dispatch::Arm, "skills", &skl::get_skill},
    {"get_skill_sources", Dispatch::Arm, "skills", &skl::get_skill_sources},
    {"get_sync_setup_state", Dispatch::Arm, "sync", &commands::sync::ipc::get_sync_setup_state},
    {"get_system_locales", Dispatch::Sync, "dispatch", &get_system_locales},
    {"get_thinking_step", Dispatch::Arm, "conversations", &commands::ipc::get_thinking_step},
    {"get_today_log_paths", Dispatch::Arm, "library", &lib::get_today_log_paths},
    {"get_turn_file_history", Dispatch::Arm, "conversations", &commands::ipc::get_turn_file_history},
    {"get_user", Dispatch::Arm, "library", &lib::get_user},
    {"get_vision_fallback_status", Dispatch::Arm, "streaming", &get_vision_fallback_status},
    {"import_keypair", Dispatch::Arm, "shell", &import_keypair},
    {"is_chrome_available", Dispatch::Sync, "dispatch", &is_chrome_available},
    {"is_keychain_available", Dispatch::Sync, "dispatch", &is_keychain_available},
    {"is_obscura_available", Dispatch::Sync, "dispatch", &is_obscura_available},
    {"list_all_models", Dispatch::Arm, "providers", &prov::list_all_models},
    {"list_assistants", Dispatch::Arm, "library", &lib::list_assistants},
    {"list_auto_review_markers", Dispatch::Arm, "permissions", &commands::auto_review::ipc::list_auto_review_markers},
    {"list_conversation_ids_by_participant", Dispatch::Arm, "conversations", &commands::ipc::list_conversation_ids_by_participant},
    {"list_conversation_ids_by_preset", Dispatch::Arm, "conversations", &commands::ipc::list_conversation_ids_by_preset},
    {"list_conversation_ids_by_prompt", Dispatch::Router, "conversations", &commands::ipc::list_conversation_ids_by_prompt},
    {"list_conversation_participants", Dispatch::Router, "conversations", &commands::ipc::list_conversation_participants},
    {"list_conversations", Dispatch::Arm, "conversations", &commands::ipc::list_conversations},
    {"list_folder_for_attachment", Dispatch::Arm, "conversations", &commands::ipc::list_folder_for_attachment},
    {"list_mcp_prompts", Dispatch::Arm, "mcp", &commands::mcp_prompts::ipc::list_mcp_prompts},
    {"list_mcp_server_tools", Dispatch::Arm, "mcp", &mcps::list_mcp_server_tools},
    {"list_mcp_servers", Dispatch::Arm, "mcp", &mcps::list_mcp_servers},
    {"list_mention_candidates", Dispatch::Arm, "conversations", &commands::ipc::list_mention_candidates},
    {"list_messages_by_conversation", Dispatch::Arm, "conversations", &commands::ipc::list_messages_by_conversation},
    {"list_model_parameter_presets", Dispatch::Arm, "providers", &prov::list_model_parameter_presets},
    {"list_models", Dispatch::Arm, "providers", &prov::list_models},
    {"list_pending_requests", Dispatch::Arm, "questions", &commands::resync::ipc::list_pending_requests},
    {"list_prompts", Dispatch::Arm, "library", &lib::list_prompts},
    {"list_prompts_by_category", Dispatch::Arm, "library", &lib::list_prompts_by_category},
    {"list_providers", Dispatch::Arm, "providers", &prov::list_providers},
    {"list_reply_notices", Dispatch::Arm, "chat", &commands::resync::ipc::list_reply_notices},
    {"list_running_generations", Dispatch::Arm, "chat", &commands::resync::ipc::list_running_generations},
    {"list_skills", Dispatch::Arm, "skills", &skl::list_skills},
    {"list_tool_call_reasons", Dispatch::Arm, "chat", &commands::resync::ipc::list_tool_call_reasons},
    {"list_translation_history", Dispatch::Arm, "library", &lib::list_translation_history},
    {"list_turn_failures", Dispatch::Arm, "chat", &commands::resync::ipc::list_turn_failures},
    {"list_users", Dispatch::Arm, "library", &lib::list_users},
    {"open_logs_directory", Dispatch::Arm, "library", &lib::open_logs_directory},
    {"open_skill_folder", Dispatch::Arm, "skills", &skl::open_skill_folder},
    {"open_skills_directory", Dispatch::Arm, "skills", &skl::open_skills_directory},
    {"perform_web_search", Dispatch::Arm, "web_search", &commands::web_search_commands::perform_web_search},
    {"prepare_svg_figure", Dispatch::Sync, "dispatch", &prepare_svg_figure},
    {"probe_mcp_endpoint", Dispatch::Arm, "mcp", &mcpo::probe_mcp_endpoint},
    {"read_fetch_content", Dispatch::Arm, "conversations", &commands::ipc::read_fetch_content},
    {"read_file_as_base64", Dispatch::Arm, "conversations", &commands::ipc::read_file_as_base64},
    {"read_file_content", Dispatch::Arm, "conversations", &commands::ipc::read_file_content},
    {"read_image_base64", Dispatch::Arm, "conversations", &commands::ipc::read_image_base64},
    {"read_skill_content", Dispatch::Arm, "skills", &skl::read_skill_content},
    {"read_text_file_from_path", Dispatch::Arm, "conversations", &commands::ipc::read_text_file_from_path},
    {"refresh_capabilities_cache", Dispatch::Arm, "providers", &prov::refresh_capabilities_cache},
    {"regenerate_message", Dispatch::Arm, "chat", &chat::regenerate_message},
    {"remove_conversation_participant", Dispatch::Arm, "conversations", &commands::ipc::remove_conversation_participant},
    {"reset_conversation_tools_to_global", Dispatch::Arm, "conversations", &commands::ipc::reset_conversation_tools_to_global},
    {"resolve_ask_user", Dispatch::Arm, "questions", &commands::questions::ipc::resolve_ask_user},
    {"resolve_mcp_elicitation", Dispatch::Router, "mcp", &commands::mcp_elicitation::ipc::resolve_mcp_elicitation},
    {"resolve_permission", Dispatch::Arm, "permissions", &perm::resolve_permission},
    {"restore_turn_files", Dispatch::Arm, "conversations", &commands::ipc::restore_turn_files},
    {"revoke_mcp_oauth", Dispatch::Arm, "mcp", &mcpo::revoke_mcp_oauth},
    {"save_skill_content", Dispatch::Arm, "skills", &skl::save_skill_content},
    {"scan_skills", Dispatch::Arm, "skills", &skl::scan_skills},
    {"search_chat_history", Dispatch::Arm, "conversations", &commands::ipc::search_chat_history},
    {"send_message", Dispatch::Arm, "chat", &chat::send_message},
    {"set_active_message", Dispatch::Arm, "conversations", &commands::ipc::set_active_message},
    {"set_all_skills_enabled", Dispatch::Arm, "skills", &skl::set_all_skills_enabled},
    {"set_all_tools_enabled", Dispatch::Arm, "mcp", &mcps::set_all_tools_enabled},
    {"set_bash_environment", Dispatch::Arm, "permissions", &commands::bash_environment::ipc::set_bash_environment},
    {"set_default_model_parameter_preset", Dispatch::Arm, "providers", &prov::set_default_model_parameter_preset},
    {"set_log_level", Dispatch::Arm, "library", &lib::set_log_level},
    {"set_log_max_total_mb", Dispatch::Arm, "library", &lib::set_log_max_total_mb},
    {"set_mcp_bearer_token", Dispatch::Arm, "mcp", &mcpo::set_mcp_bearer_token},
    {"set_setting", Dispatch::Arm, "library", &lib::set_setting},
    {"set_skill_source_enabled", Dispatch::Arm, "skills", &skl::set_skill_source_enabled},
    {"set_skills_enabled", Dispatch::Arm, "skills", &skl::set_skills_enabled},
    {"start_mcp_oauth", Dispatch::Arm, "mcp", &mcpo::start_mcp_oauth},
    {"start_sync_onboarding", Dispatch::Arm, "sync", &commands::sync::ipc::start_sync_onboarding},
    {"stop_generation", Dispatch::Arm, "chat", &chat::stop_generation},
    {"sync_now", Dispatch::Arm, "sync", &commands::sync::ipc::sync_now},
    {"test_mcp_connection", Dispatch::Arm, "mcp", &mcps::test_mcp_connection},
    {"test_mcp_stdio_connection", Dispatch::Arm, "mcp", &mcps::test_mcp_stdio_connection},
    {"toggle_mcp_server", Dispatch::Arm, "mcp", &mcps::toggle_mcp_server},
    {"toggle_prompt_star", Dispatch::Arm, "library", &lib::toggle_prompt_star},
    {"toggle_skill", Dispatch::Arm, "skills", &skl::toggle_skill},
    {"try_join_sync", Dispatch::Arm, "sync", &commands::sync::ipc::try_join_sync},
    {"unlock_sync", Dispatch::Arm, "sync", &commands::sync::ipc::unlock_sync},
    {"update_assistant", Dispatch::Arm, "library", &lib::update_assistant},
    {"update_conversation", Dispatch::Arm, "conversations", &commands::ipc::update_conversation},
    {"update_conversation_settings", Dispatch::Arm, "conversations", &commands::ipc::update_conversation_settings},
    {"update_mcp_server", Dispatch::Arm, "mcp", &mcps::update_mcp_server},
    {"update_model", Dispatch::Arm, "providers", &prov::update_model},
    {"update_model_parameter_preset", Dispatch::Arm, "providers", &prov::update_model_parameter_preset},
    {"update_prompt", Dispatch::Arm, "library", &lib::update_prompt},
    {"update_provider", Dispatch::Arm, "providers", &prov::update_provider},
    {"update_skill", Dispatch::Arm, "skills", &skl::update_skill},
});

// Compares each name with the one before it. Strict "less than" rejects a duplicate as well as a
// wrong order, since equal neighbours fail too, and neighbours in order imply that the whole table
// is. The comparison goes by bytes: "_" (0x5F) sorts before "s" (0x73), which puts
// list_mcp_server_tools before list_mcp_servers and set_skill_source_enabled before
// set_skills_enabled. A name that is the beginning of another comes first, as
// get_message_resources does before get_message_resources_batch.
constexpr bool sorted_and_unique() {
  // Starts at 1 because each step looks back one row; from 0, the unsigned i - 1 would wrap round.
  // A table of one row has no pair to compare and passes.
  for (size_t i = 1; i < kTable.size(); ++i)
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  return true;
}
// The array takes its size from the rows, so a row lost or added by accident, say in a merge,
// would otherwise compile unnoticed; the order check cannot see a missing row. Change the number
// together with the table.
static_assert(kTable.size() == 190);
// Turns a misplaced row into a build error. Without it the table would still compile, but the
// search could turn the wrong way at that row and report an existing command as unknown. It can be
// evaluated here because the table and the check are both constexpr.
static_assert(sorted_and_unique());

}  // namespace

// Gives the entry whose name equals the argument byte for byte, or null; case matters and a
// shortened name does not match. Null means that the name is not in the table, which is a
// different answer from an entry whose handler is null, so a caller has to look at both. The
// pointer refers to the static table: it stays valid for the life of the program and must not be
// freed.
const CommandEntry* find_command(std::string_view name) {
  // Finds the first row whose name is not less than the one asked for. With 190 rows about eight
  // comparisons are enough, as 190 lies between 2^7 and 2^8. The comparator takes an entry on the
  // left and a plain name on the right, so no entry has to be made up for the search.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The search gives a position even for an unknown name, so equality must be tested: "get_mcp"
  // lands on get_mcp_prompt, and an empty name on the first row, and both give null. The end test
  // has to come first, because a name after the last row, such as "update_user" after
  // update_skill, gives the end position, which must not be dereferenced.
  if (it == kTable.end() || it->name != name) return nullptr;
  // Dereferencing and taking the address turns the array iterator, whose type depends on the
  // library, into a plain pointer to the row itself, not to a copy.
  return &*it;
}

// A view of the same static rows in name order, without a copy, so it can be kept for as long as
// the program runs. Rows with a null handler would be included, so code that walks the table must
// test the handler before calling it.
std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace qm::router
