#pragma once
// The command access table (which shell and plug-in commands the page may call, from which
// window, on which paths and URLs) and the authority that tests every "plugin:..." call
// against it before the plug-in runs.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/context/manifests.h"

namespace qm::context {

// Where a call comes from: one of the application's own pages, or a remote page by URL.
struct CallContext {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url;  // Remote: the URL pattern (in an entry) or the page URL (in a call)
};

struct AccessEntry {
  std::optional<std::uint64_t> scope;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  CallContext context;
};

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<AccessEntry>> allowed;
  std::map<std::string, std::vector<AccessEntry>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
  bool own_commands = false;
};

CommandAccessTable build_command_access_table();

// Who is calling: the window and webview labels of the caller and the page it is on.
struct Caller {
  std::string window = "main";
  std::string webview = "main";
  CallContext context;
};

// What a passing call may touch: the global scope of its plug-in and the command scopes its
// remaining entries name.
struct AccessGrant {
  std::string plugin;   // empty for the program's own commands
  std::string command;  // the command name after "|"
  std::vector<AccessEntry> entries;
  ScopeLists scope;  // global lists of the plug-in plus the entries' command scopes
};

class CommandAccessAuthority {
 public:
  CommandAccessAuthority(ManifestMap manifests, CommandAccessTable table);

  // Tests one call. Refusal text: "Command {name} not allowed by ACL".
  std::expected<AccessGrant, std::string> check(std::string_view command,
                                                const Caller& caller) const;

  const ManifestMap& manifests() const { return manifests_; }
  const CommandAccessTable& table() const { return table_; }
  // The global scope lists of a plug-in ("fs", "opener"), empty when it has none.
  ScopeLists global_scope(std::string_view plugin) const;

 private:
  ManifestMap manifests_;
  CommandAccessTable table_;
};

// Every shell or plug-in call passes here first.
std::expected<AccessGrant, std::string> check_command_access(const CommandAccessAuthority& auth,
                                                             std::string_view command,
                                                             const Caller& caller);

}  // namespace qm::context
