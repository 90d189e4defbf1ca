#include "src/chat/turn/builtin_tools.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "agent-core/tools/files/journal.h"
#include "src/chat/turn/read_services.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/storage.h"
#include "src/db/catalog/settings.h"
#include "src/llm/tools/ask_user_broker.h"

namespace qm::chat {

namespace {

constexpr std::string_view kBuiltinToolsLogTarget = "quillmere_desktop_lib::chat::turn";

llm::SearchProvider to_llm(catalog::SearchProvider p) {
  switch (p) {
    case catalog::SearchProvider::Yahoo: return llm::SearchProvider::Yahoo;
    case catalog::SearchProvider::Baidu: return llm::SearchProvider::Baidu;
    case catalog::SearchProvider::Bing: return llm::SearchProvider::Bing;
    case catalog::SearchProvider::DuckDuckGo: break;
  }
  return llm::SearchProvider::DuckDuckGo;
}

bool set_up_web_search(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  // The default engine, which reads the system's time zone, only where no setting gives one.
  std::optional<catalog::SearchProvider> chosen;
  if (s.in.state && s.in.state->db.main) {
    try {
      auto conn = s.in.state->db.main->acquire();
      chosen = catalog::read_search_provider_setting(*conn);
    } catch (const std::exception&) {
      // An unreadable setting gives the default engine.
    }
  }
  const catalog::SearchProvider engine = chosen ? *chosen : catalog::default_search_provider();
  qm::log::info(kBuiltinToolsLogTarget, "🔍 [agent_streaming] Enabling web_search tool with provider: {}",
                catalog::to_text(engine));
  config.search_provider = to_llm(engine);
  return true;
}

bool set_up_web_fetch(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "🌐 [agent_streaming] Enabling web_fetch tool");
  llm::FetchConfig fetch;
  if (s.in.state && s.in.state->db.main) {
    try {
      fetch = web_fetch::load_fetch_config(*s.in.state->db.main->acquire());
    } catch (const std::exception&) {
      // No connection: the defaults, as for absent settings.
    }
  }
  config.web_fetch_config = std::move(fetch);
  return true;
}

bool set_up_bash(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  const auto& in = s.in;
  qm::log::info(kBuiltinToolsLogTarget, "🖥️ [agent_streaming] Enabling bash tool");
  if (in.state && in.state->bash_sessions) {
    auto [slot, abort] = in.state->bash_sessions->session_slot(in.conversation_id);
    config.bash_session_slot = std::move(slot);
    config.bash_abort_signal = std::move(abort);
  }
  config.bash_temp_files = std::make_shared<bash_tool::TempFileList>();
  if (s.tool_outputs_dir) config.bash_spill = bash_tool::SpillConfig{*s.tool_outputs_dir, "tool-output"};
  if (auto working_dir = in.working_directory()) {
    qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting bash working directory: {}", *working_dir);
    config.bash_working_dir = *working_dir;
  } else if (const auto& scratch = in.scratch_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*scratch, ec);
    if (ec) {
      qm::log::warn(kBuiltinToolsLogTarget, "⚠️ [agent_streaming] Could not create scratch {}: {}", scratch->string(),
                    ec.message());
    } else {
      qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting bash working directory to scratch: {}",
                    scratch->string());
      config.bash_working_dir = scratch->string();
    }
  }
  return true;
}

bool set_up_kill_shell(const BuiltinToolSetup&, llm::AgentConfig& config) {
  // Only beside the shell it stops (the shell's row comes first).
  if (!config.tool_enabled("bash")) return false;
  qm::log::info(kBuiltinToolsLogTarget, "🔪 [agent_streaming] Enabling kill_shell tool");
  return true;
}

bool set_up_ask_user(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  // The broker is the application's; without one (a bare test state) the tool stays off, silently.
  if (!s.in.state || !s.in.state->ask_user_broker) return false;
  qm::log::info(kBuiltinToolsLogTarget, "❓ [agent_streaming] Enabling ask_user tool");
  config.ask_user_handler =
      std::make_shared<llm::AskUserHandler>(s.in.conversation_id, s.in.state->ask_user_broker, s.in.cancel);
  return true;
}

bool set_up_read(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "📖 [agent_streaming] Enabling read tool");
  if (!s.in.state) return true;
  ReadServicesInput services{s.in.conversation_model.value_or(ModelChoice{}), s.in.model_supports_vision,
                             s.in.turn_tool_ids, s.in.conversation_id, s.tool_outputs_dir, s.in.state->db,
                             services::get_attachments_dir()};
  set_up_read_services(services, config);
  return true;
}

// The edit and write tools share the turn's folder in the conversation's file history.
void set_up_file_history(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  if (config.file_history_dir) return;
  // Both ids must pass the journal's folder-name rule, the one its listing and restore
  // commands apply, or the turn's changes could never be listed or undone.
  if (!file_tools::is_safe_component(s.in.conversation_id)) return;
  if (auto history = services::get_file_history_dir(s.in.conversation_id))
    config.file_history_dir = file_tools::join_safe_component(*history, s.in.user_message_id);
}

bool set_up_edit(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "✏️ [agent_streaming] Enabling edit tool");
  set_up_file_history(s, config);
  return true;
}

bool set_up_write(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "📝 [agent_streaming] Enabling write tool");
  set_up_file_history(s, config);
  return true;
}

bool set_up_grep(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "🔎 [agent_streaming] Enabling grep tool");
  if (auto working_dir = s.in.working_directory()) {
    qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting grep working directory: {}", *working_dir);
    config.grep_working_dir = *working_dir;
  }
  return true;
}

bool set_up_glob(const BuiltinToolSetup& s, llm::AgentConfig& config) {
  qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Enabling glob tool");
  if (auto working_dir = s.in.working_directory()) {
    qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting glob working directory: {}", *working_dir);
    config.glob_working_dir = *working_dir;
  }
  return true;
}

constexpr std::array<BuiltinTool, 10> kBuiltinTools = {{
    {"builtin-web-search", "web_search", set_up_web_search},
    {"builtin-web-fetch", "web_fetch", set_up_web_fetch},
    {"builtin-bash", "bash", set_up_bash},
    {"builtin-kill-shell", "kill_shell", set_up_kill_shell},
    {"builtin-ask-user", "ask_user", set_up_ask_user},
    {"builtin-read", "read", set_up_read},
    {"builtin-edit", "edit", set_up_edit},
    {"builtin-write", "write", set_up_write},
    {"builtin-grep", "grep", set_up_grep},
    {"builtin-glob", "glob", set_up_glob},
}};

}  // namespace

std::optional<std::string> TurnToolInputs::working_directory() const {
  return settings ? settings->working_directory : std::nullopt;
}

bool TurnToolInputs::has_id(std::string_view id) const {
  return std::find(turn_tool_ids.begin(), turn_tool_ids.end(), id) != turn_tool_ids.end();
}

std::span<const BuiltinTool> builtin_tools() { return kBuiltinTools; }

const BuiltinTool* find_builtin_tool(std::string_view tool_name) {
  for (const auto& row : kBuiltinTools)
    if (row.tool_name == tool_name) return &row;
  return nullptr;
}

void apply_builtin_tools(const TurnToolInputs& in, llm::AgentConfig& config) {
  BuiltinToolSetup setup{in, std::nullopt};
  if (auto root = services::get_tool_outputs_dir()) {
    if (auto dir = services::join_inside(*root, in.conversation_id)) setup.tool_outputs_dir = *dir;
  }
  // Membership is decided once, here; later changes of the id list switch nothing.
  if (in.tools_allowed) {
    for (const auto& row : kBuiltinTools)
      if (in.has_id(row.id) && row.set_up(setup, config)) config.enabled_tools.emplace(row.tool_name);
  }
  if (auto working_dir = in.working_directory()) {
    qm::log::info(kBuiltinToolsLogTarget, "🛡️ [agent_streaming] Project root: {}", *working_dir);
    config.project_root = std::filesystem::path(*working_dir);
  }
}

}  // namespace qm::chat
