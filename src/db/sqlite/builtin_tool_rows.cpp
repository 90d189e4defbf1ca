// Keeps the built-in tool rows in step with the list compiled into the program.

#include <algorithm>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"

namespace qm::db {

const std::array<BuiltinTool, 10> kBuiltinTools = {{
    {"builtin-web-fetch", "Web Fetch",
     "Fetch and extract content from web pages. Returns cleaned text content suitable for reading "
     "articles and documentation."},
    {"builtin-web-search", "Web Search",
     "Search the web for information using a search engine. Returns relevant search results with "
     "titles, URLs, and snippets."},
    {"builtin-bash", "Bash",
     "Execute bash commands on the user's system. Enables CLI tools, scripts, and shell operations "
     "for skills that require command-line access."},
    {"builtin-read", "Read",
     "Read file contents from the filesystem. Supports text files with line numbers, image files "
     "(PNG, JPEG, GIF, WebP) with metadata, and PDF text extraction with optional page ranges."},
    {"builtin-edit", "Edit",
     "Make precise text replacements in files. Specify exact text to find and its replacement. "
     "Supports replacing all occurrences for variable renaming."},
    {"builtin-write", "Write",
     "Create new files or overwrite existing files with provided content. Automatically creates "
     "parent directories as needed."},
    {"builtin-grep", "Grep",
     "Search file contents using regular expressions. Returns matching lines with file paths and "
     "line numbers."},
    {"builtin-glob", "Glob",
     "Find files matching a glob pattern. Returns a list of matching file paths from a directory "
     "tree."},
    {"builtin-kill-shell", "Kill Shell",
     "Terminate the current bash session. All state will be lost and a new session will be "
     "created on the next bash command."},
    {"builtin-ask-user", "Ask User",
     "Let the assistant ask you short multiple-choice or free-text questions when a decision is "
     "genuinely yours to make, and wait for your answer."},
}};

void ensure_builtin_tools(Connection& main) {
  // One transaction: the links of step 3 go only to tools inserted by this run, so a start
  // killed between the inserts and the links must leave neither.
  Transaction tx(main);
  // 1. Insert the listed tools that have no row. Any row with the id counts, live or
  // soft-deleted: a built-in tool the user's data deleted stays deleted.
  std::vector<std::string> inserted;
  for (const auto& tool : kBuiltinTools) {
    if (main.query_opt("SELECT 1 FROM tools WHERE id = ?", tool.id)) continue;
    const std::string now = qm::now_rfc3339();
    main.execute(
        "INSERT INTO tools (id, name, type, endpoint, config, description, is_enabled, created_at, updated_at)\n"
        "VALUES (?, ?, ?, NULL, NULL, ?, 1, ?, ?)",
        tool.id, tool.name, "builtin", tool.description, now, now);
    log::info(kToolsLogTarget, "✅ [db] Created builtin tool: {}", tool.name);
    inserted.emplace_back(tool.id);
  }

  // 2. Soft-delete built-in rows that are no longer listed.
  for (const auto& row : main.query("SELECT id FROM tools WHERE type = ?", "builtin")) {
    auto* id = std::get_if<std::string>(&row.at(0));
    if (!id) continue;  // never written by the system; nothing sound to delete it by
    bool listed = std::any_of(kBuiltinTools.begin(), kBuiltinTools.end(),
                              [&](const BuiltinTool& t) { return t.id == *id; });
    if (listed) continue;
    main.execute(build_soft_delete_sql("tools", "id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(), *id);
    log::info(kToolsLogTarget, "🗑️ [db] Removed stale builtin tool: {}", *id);
  }

  // 3. Link new tools to every assistant that already uses built-in tools.
  std::vector<std::string> assistants;
  if (!inserted.empty()) {
    for (const auto& row : main.query("SELECT DISTINCT assistant_id FROM assistant_tools WHERE tool_id LIKE 'builtin-%'"))
      assistants.push_back(row.get<std::string>(0));
  }
  if (assistants.empty()) {
    tx.commit();
    return;
  }
  const std::string now = qm::now_rfc3339();
  for (const auto& assistant : assistants) {
    for (const auto& tool : inserted) {
      if (main.query_opt("SELECT 1 FROM assistant_tools WHERE assistant_id = ? AND tool_id = ?",
                          assistant, tool))
        continue;
      main.execute("INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at) VALUES (?, ?, ?, ?)",
                    qm::uuid_v7(), assistant, tool, now);
    }
  }
  tx.commit();
  log::info(kToolsLogTarget, "✅ [db] Auto-added {} new builtin tool(s) to {} assistant(s)",
            inserted.size(), assistants.size());
}

}  // namespace qm::db
