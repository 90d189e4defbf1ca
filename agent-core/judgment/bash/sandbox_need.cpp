#include "agent-core/judgment/bash/sandbox_need.h"

#include "agent-core/judgment/bash/network_commands.h"

namespace qm::bash {

std::optional<SandboxNeed> sandbox_need(std::string_view command, const CommandSummary& summary, bool network_allowed,
                                        const SandboxWriteContext& write_context,
                                        const ProtectedWriteCheck& protected_write) {
  if (auto warning = filter_warnings_for_sandbox(command, summary, write_context, protected_write))
    return SandboxNeed{"security", *warning};
  if (!summary.fully_analyzed) return SandboxNeed{"unparsed", std::string(kUnparsedCommandText)};
  // A command whose name comes from a variable, quotes or escapes ("$CMD x", "r\m") escapes
  // every name-based rule (deletions, writes, network clients): it is not classified, so it is
  // never run without a question.
  if (summary.dynamic_command_name) return SandboxNeed{"unparsed", std::string(kDynamicCommandNameText)};
  if (!network_allowed) {
    if (auto net = network_destinations(command)) return SandboxNeed{"network", *net};
  }
  return std::nullopt;
}

}  // namespace qm::bash
