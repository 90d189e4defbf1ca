/*
 * Collects what a turn works from, with the reads kept apart so that a failed one does not undo
 * what the others found. The steps fill one `facts` value in order: assistant tools, settings, the
 * conversation's own tools, capabilities, and last the rule that may take tools away again.
 * turn_tool_use boils a tool list down to three flags.
 */
#include "src/chat/prepare/turn_facts.h"

#include "src/chat/turn/tool_ids.h"
#include "src/services/logger.h"

namespace qm::chat {
namespace {

constexpr std::string_view kTurnFactsLogTarget = "quillmere_desktop_lib::chat::turn";

}  // namespace

TurnFacts read_turn_facts(const state::AppState& st, const std::string& conversation_id,
                          const std::optional<std::string>& assistant_id, const providers::ModelChoice& model,
                          bool tools_disabled) {
  TurnFacts facts;
  if (tools_disabled) {
    qm::log::info(kTurnFactsLogTarget,
                  "🚫 [agent_streaming] Tools disabled (e.g. translation mode); skipping all tool and skill loading");
  }
  if (!tools_disabled && assistant_id && st.db.main) {
    try {
      auto conn = st.db.main->acquire();
      add_assistant_tools_and_skills(*conn, *assistant_id, facts.tools);
    } catch (const std::exception& e) {
      qm::log::warn(kTurnFactsLogTarget, "⚠️ [agent_streaming] Failed to load assistant tools: {}", e.what());
    }
  }
  try {
    if (st.db.main) {
      auto conn = st.db.main->acquire();
      facts.settings = db::load_conversation_settings(*conn, conversation_id);
    }
  } catch (const std::exception&) {
    // The turn goes on with defaults: no working directory, no conversation tools.
  }
  if (!tools_disabled && facts.settings) {
    // Declared outside the try so that the connection outlives it; when it stays empty, the call
    // below gets a null pointer and still runs.
    std::optional<db::PooledConnection> conn;
    try {
      if (st.db.main) conn.emplace(st.db.main->acquire());
    } catch (const std::exception&) {
      // Without a connection the conversation's skills are not read.
    }
    add_conversation_tools_and_skills(*facts.settings, facts.tools, conn ? &**conn : nullptr);
  }
  if (st.capabilities) {
    facts.caps = llm::lookup_model_capabilities(*st.capabilities, model.provider_type, model.model_id);
  }
  // Must come last: it needs the capabilities just looked up, and tools added after it would
  // escape the rule.
  apply_tool_use_rule(facts.caps.supports_tool_use, model.model_id, facts.tools);
  return facts;
}

TurnToolUse turn_tool_use(const TurnTools& tools) {
  TurnToolUse out;
  out.read_tool_available = tools.has("builtin-read");
  out.uses_bash = tools.has("builtin-bash");
  out.model_can_fetch = tools.has("builtin-web-fetch") || tools.has("builtin-web-search");
  return out;
}

}  // namespace qm::chat
