// The order of the reasons a sandboxed command still needs a question.
#include "agent-core/judgment/bash/sandbox_need.h"

#include <gtest/gtest.h>

namespace qm::bash {
namespace {

// With no path protected, the redirection into /w raises no need of its own.
const ProtectedWriteCheck kNothingProtected = [](const fs::path&) { return std::optional<std::string>(); };

TEST(SandboxNeed, Table) {
  SandboxWriteContext ctx{{"/w"}, fs::path("/w"), true, true};
  // It names a network client on purpose: the expected "unparsed" shows that this reason is given
  // before the network one.
  const std::string too_long = "curl x.example.com " + std::string(kMaxParsedCommandBytes, 'a');
  // A need carries one reason, the first that applies. The C++ text "r\\m" is r\m in the command,
  // whose backslash makes the name something other than a plain word. The two curl rows differ
  // only in the network flag, which alone removes the need.
  const std::vector<std::tuple<std::string, bool, std::optional<SandboxNeed>>> cases = {
      {"ls -la", false, std::nullopt},
      {"echo hi > out.txt", false, std::nullopt},
      {"echo $(date)", false,
       SandboxNeed{"security", "[security notice] Command contains $() command substitution; (+1 more warning(s))"}},
      {too_long, false, SandboxNeed{"unparsed", std::string(kUnparsedCommandText)}},
      {"$CMD -rf ~", false, SandboxNeed{"unparsed", std::string(kDynamicCommandNameText)}},
      {"r\\m -rf ~", false, SandboxNeed{"unparsed", std::string(kDynamicCommandNameText)}},
      {"curl https://example.org", false, SandboxNeed{"network", "curl -> example.org"}},
      {"curl https://example.org", true, std::nullopt},
  };
  for (const auto& [command, network_allowed, expected] : cases)
    EXPECT_EQ(sandbox_need(command, analyze_command_cached(command), network_allowed, ctx, kNothingProtected),
              expected)
        << command.substr(0, 40);
}

}  // namespace
}  // namespace qm::bash
