#include "src/chat/turn/builtin_tools.h"

#include <algorithm>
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

}  // namespace

BuiltinToolsResult apply_builtin_tools(const BuiltinToolsInputs& in, llm::AgentConfig& config) {
  // Membership is decided once, here; later changes of the id list switch nothing.
  auto has = [&](std::string_view id) {
    return in.tools_allowed &&
           std::find(in.turn_tool_ids.begin(), in.turn_tool_ids.end(), id) != in.turn_tool_ids.end();
  };
  const bool web_search = has(kBuiltinWebSearch);
  const bool web_fetch = has(kBuiltinWebFetch);
  const bool bash = has(kBuiltinBash);
  const bool kill_shell = has(kBuiltinKillShell);
  const bool ask_user = has(kBuiltinAskUser);
  const bool read = has(kBuiltinRead);
  const bool edit = has(kBuiltinEdit);
  const bool write = has(kBuiltinWrite);
  const bool grep = has(kBuiltinGrep);
  const bool glob = has(kBuiltinGlob);

  const std::optional<std::string> working_dir =
      in.settings ? in.settings->working_directory : std::optional<std::string>{};

  if (web_search) {
    catalog::SearchProvider engine = catalog::default_search_provider();
    if (in.state && in.state->db.main) {
      try {
        auto conn = in.state->db.main->acquire();
        engine = catalog::read_search_provider_setting(*conn);
      } catch (const std::exception&) {
        // An unreadable setting gives the default engine.
      }
    }
    qm::log::info(kBuiltinToolsLogTarget, "🔍 [agent_streaming] Enabling web_search tool with provider: {}", catalog::to_text(engine));
    config.enable_web_search = true;
    config.search_provider = to_llm(engine);
  }

  if (web_fetch) {
    qm::log::info(kBuiltinToolsLogTarget, "🌐 [agent_streaming] Enabling web_fetch tool");
    config.enable_web_fetch = true;
    config.web_fetch_config = llm::FetchConfig{};
  }

  BuiltinToolsResult result;
  if (auto root = services::get_tool_outputs_dir()) {
    if (auto dir = services::join_inside(*root, in.conversation_id)) result.tool_outputs_dir = *dir;
  }

  if (bash) {
    qm::log::info(kBuiltinToolsLogTarget, "🖥️ [agent_streaming] Enabling bash tool");
    config.enable_bash = true;
    if (in.state && in.state->bash_sessions) {
      auto [slot, abort] = in.state->bash_sessions->session_slot(in.conversation_id);
      config.bash_session_slot = std::move(slot);
      config.bash_abort_signal = std::move(abort);
    }
    config.bash_temp_files = std::make_shared<bash_tool::TempFileList>();
    if (result.tool_outputs_dir) config.bash_spill = bash_tool::SpillConfig{*result.tool_outputs_dir, "tool-output"};
    if (working_dir) {
      qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting bash working directory: {}", *working_dir);
      config.bash_working_dir = *working_dir;
    } else if (auto scratch = services::get_sandbox_scratch_dir(in.conversation_id)) {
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
  }

  if (kill_shell && bash) {
    qm::log::info(kBuiltinToolsLogTarget, "🔪 [agent_streaming] Enabling kill_shell tool");
    config.enable_kill_shell = true;
  }

  // The broker is the application's; without one (a bare test state) the tool stays off, silently.
  if (ask_user && in.state && in.state->ask_user_broker) {
    qm::log::info(kBuiltinToolsLogTarget, "❓ [agent_streaming] Enabling ask_user tool");
    config.ask_user_handler =
        std::make_shared<llm::AskUserHandler>(in.conversation_id, in.state->ask_user_broker, in.cancel);
  }

  if (read) {
    qm::log::info(kBuiltinToolsLogTarget, "📖 [agent_streaming] Enabling read tool");
    config.enable_read = true;
    if (in.state) {
      ReadServicesInput services{in.conversation_model.value_or(ModelChoice{}), in.model_supports_vision,
                                 in.turn_tool_ids, in.conversation_id, result.tool_outputs_dir, in.state->db,
                                 services::get_attachments_dir()};
      set_up_read_services(services, config);
    }
  }

  if (edit) {
    qm::log::info(kBuiltinToolsLogTarget, "✏️ [agent_streaming] Enabling edit tool");
    config.enable_edit = true;
  }
  if (write) {
    qm::log::info(kBuiltinToolsLogTarget, "📝 [agent_streaming] Enabling write tool");
    config.enable_write = true;
  }
  if (edit || write) {
    // Both ids must pass the journal's folder-name rule, the one its listing and restore
    // commands apply, or the turn's changes could never be listed or undone.
    if (file_tools::is_safe_component(in.conversation_id)) {
      if (auto history = services::get_file_history_dir(in.conversation_id))
        config.file_history_dir = file_tools::join_safe_component(*history, in.user_message_id);
    }
  }

  if (grep) {
    qm::log::info(kBuiltinToolsLogTarget, "🔎 [agent_streaming] Enabling grep tool");
    config.enable_grep = true;
    if (working_dir) {
      qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting grep working directory: {}", *working_dir);
      config.grep_working_dir = *working_dir;
    }
  }
  if (glob) {
    qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Enabling glob tool");
    config.enable_glob = true;
    if (working_dir) {
      qm::log::info(kBuiltinToolsLogTarget, "📂 [agent_streaming] Setting glob working directory: {}", *working_dir);
      config.glob_working_dir = *working_dir;
    }
  }

  if (working_dir) {
    qm::log::info(kBuiltinToolsLogTarget, "🛡️ [agent_streaming] Project root: {}", *working_dir);
    config.project_root = std::filesystem::path(*working_dir);
  }
  return result;
}

}  // namespace qm::chat
