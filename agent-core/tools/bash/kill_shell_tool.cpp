/*
 * Ends the shell held in the tool's slot: the arguments are checked first, then the slot's mutex
 * is taken, and only under it is the session shut down and dropped.
 */
#include "agent-core/tools/bash/kill_shell_tool.h"

#include <nlohmann/json.hpp>

#include "agent-core/tools/bash/bash_log.h"
#include "platform/json/strict.h"

namespace qm::bash_tool {

std::string KillShellTool::description() const {
  return "Terminate the current bash session. All state (environment variables, working directory, background "
         "processes) will be lost. A new session will be created automatically on the next bash command.";
}

agent::ToolSchema KillShellTool::schema() const {
  static const agent::ToolSchema schema = [] {
    agent::Json s = agent::Json::object();
    s["properties"] = agent::Json::object();
    s["required"] = agent::Json::array();
    s["type"] = "object";
    return s;
  }();
  return schema;
}

agent::ToolResult KillShellTool::call(const agent::Json& args, const agent::ToolContext& ctx) const {
  // Any object (members ignored), an empty array, or null; anything else is refused.
  if (!args.is_null() && !args.is_object() && !(args.is_array() && args.empty())) {
    // An array gets here only when it has elements, so [1, 2] reports "invalid length 2", while a
    // string or a number reports its type.
    std::string found = args.is_array() ? fmt::format("invalid length {}, expected struct KillShellArgs with 0 elements", args.size())
                                        : "invalid type: " + json::describe(json::Json(args)) + ", expected struct KillShellArgs";
    return std::unexpected(agent::ToolError{"failed to parse tool arguments: " + found});
  }
  log::info(kLogTarget, "🔧 [tool-call] kill_shell");
  if (!lock_slot(*slot_, ctx.cancel))
    return std::unexpected(agent::ToolError{"Command aborted: generation was stopped."});
  // A true result from lock_slot means the mutex is already held, so the guard adopts it and
  // releases it on each return below.
  std::unique_lock held(slot_->mu, std::adopt_lock);
  if (!slot_->session) return agent::text_output("No active bash session.");
  // Shutdown needs the session object, so it comes before the reset; the emptied slot makes a
  // second kill answer that no session is active.
  shutdown_shell_process(*slot_->session);
  log::info(kLogTarget, "🖥️ [kill_shell] Session terminated");
  slot_->session.reset();
  return agent::text_output("Bash session terminated.");
}

}  // namespace qm::bash_tool
