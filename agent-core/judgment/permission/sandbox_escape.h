#pragma once
// What a sandboxed bash command would need beyond the sandbox (folders to open for writing,
// the network, or a run outside it), and the turn's list of such escapes the user or the
// reviewer approved. The gate records an approved escape; the bash tool takes the escape of
// the exact command it is about to run.

#include "agent-core/judgment/permission/vocabulary.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::permission {

struct EscapeFacts {
  std::vector<std::filesystem::path> writable_roots;
  bool network = false;
  bool unsandboxed = false;
  // Existing folders outside the roots whose removal is approved; each is also a writable root.
  std::vector<std::filesystem::path> removable_folders = {};
  bool empty() const { return writable_roots.empty() && !network && !unsandboxed; }
  bool operator==(const EscapeFacts&) const = default;
};

struct ApprovedSandboxEscape {
  std::string command;
  std::optional<std::string> workdir;
  EscapeFacts facts;
};

// The turn's approved escapes, shared by the gate (which appends) and the bash tool (which takes).
class ApprovedSandboxEscapes {
 public:
  // Facts with no writable roots and neither flag are not recorded.
  void record(std::string command, std::optional<std::string> workdir, EscapeFacts facts);
  // Removes and returns the first escape for exactly this command and working folder.
  std::optional<EscapeFacts> take(const std::string& command, const std::optional<std::string>& workdir);
  std::size_t size() const;
  // Hands every recorded escape also to the bash tool's own grant list, when it keeps one.
  using Forward = std::function<void(const std::string& command, const std::optional<std::string>& workdir,
                                     const EscapeFacts& facts)>;
  void forward_to(Forward forward);

 private:
  mutable std::mutex mutex_;
  std::vector<ApprovedSandboxEscape> list_;
  Forward forward_;
};
using ApprovedSandboxEscapesHandle = std::shared_ptr<ApprovedSandboxEscapes>;

void record_approved_escape(ApprovedSandboxEscapes& approved, std::string command, std::optional<std::string> workdir,
                            EscapeFacts facts);

// The escape a bash call would need: targets that no folder can be opened for, the facts to
// approve, and the network use that asks for the network.
struct SandboxEscape {
  std::vector<std::filesystem::path> unbounded;
  std::optional<EscapeFacts> facts;
  std::optional<std::string> network;
};

std::optional<SandboxEscape> compute_sandbox_escape(const nlohmann::json& arguments, const ToolCallContext& context,
                                                    const std::optional<std::string>& network_programs);
// The escape facts of a bash call (none for other tools or without a need).
std::optional<EscapeFacts> bash_escape_facts(std::string_view tool, const nlohmann::json& arguments,
                                             const ToolCallContext& context);
// The names of the network programs a command runs ("curl, ssh"), or none.
std::optional<std::string> bash_network_programs(std::string_view command);
// JSON form for a card: null without roots, unbounded paths or network text.
nlohmann::json escape_json(const std::optional<SandboxEscape>& escape);
// "outside the sandbox", or "network access" and/or "write access to a, b" joined with " and ".
std::string describe_sandbox_needs(const EscapeFacts& facts);

}  // namespace qm::permission
