#pragma once
// Whether a bash command needs the user (or the reviewer) before it may run: a security warning
// the sandbox does not make moot, a command that could not be analysed, or network use.

#include "agent-core/judgment/bash/bash_write_targets.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::bash {

// `category` is the permission category name: "security", "unparsed" or "network".
struct SandboxNeed {
  std::string category;
  std::string text;
  bool operator==(const SandboxNeed&) const = default;
};

inline constexpr std::string_view kUnparsedCommandText = "Command could not be fully analyzed (too long or unparseable)";
inline constexpr std::string_view kDynamicCommandNameText =
    "Command name is not a plain word (built at run time), so what runs cannot be known in advance";

std::optional<SandboxNeed> sandbox_need(std::string_view command, const CommandSummary& summary, bool network_allowed,
                                        const SandboxWriteContext& write_context,
                                        const ProtectedWriteCheck& protected_write);

}  // namespace qm::bash
