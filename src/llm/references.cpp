/*
 * Turns a reference string into a local path or an error text. The resolver reads the scheme
 * first, then looks up "attachment" names among the conversation's stored paths in the database
 * and "tool-output" names directly in one folder. Both branches get their name from
 * reference_name, which admits a single path component. A path is returned only if it is a regular
 * file at that moment; opening it is left to the caller.
 */
#include "src/llm/references.h"

#include <filesystem>
#include <string>
#include <vector>

#include "src/services/safe_path.h"
#include "src/services/utf8_check.h"
#include "src/db/conversations/attachments.h"
#include "src/llm/unicode_text.h"

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string unknown_reference(const std::string& reference) {
  return "Unknown reference: " + reference +
         ". Only attachment:// and tool-output:// references given in this conversation can be read.";
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links; an unreadable status counts as missing
}

// The last component of a stored path, "/" separating components.
std::optional<std::string_view> last_component(std::string_view storage_path) {
  auto slash = storage_path.find_last_of('/');
  // "a/b/c.png" gives "c.png" and a path without a slash is its own last component; "a/b/" leaves
  // nothing after the slash and gives none.
  std::string_view last = slash == std::string_view::npos ? storage_path : storage_path.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

}  // namespace

std::optional<std::string> split_reference_scheme(std::string_view text) {
  const auto sep = text.find("://");
  // The test for 0 rejects "://x" and guarantees that front() below has a character to read.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  if (scheme.front() < 'a' || scheme.front() > 'z') return std::nullopt;
  for (char c : scheme)
    if (!is_scheme_char(c)) return std::nullopt;
  if (sep + 3 >= text.size()) return std::nullopt;
  if (scheme == "http" || scheme == "https" || scheme == "file") return std::nullopt;
  return std::string(scheme);
}

std::optional<std::string> reference_name(std::string_view text, std::string_view scheme) {
  // After starts_with the text is at least as long as the scheme, so substr cannot throw; a longer
  // scheme such as "attachments" fails on the separator.
  if (!text.starts_with(scheme) || text.substr(scheme.size(), 3) != "://") return std::nullopt;
  const std::string_view name = trim_unicode_space(text.substr(scheme.size() + 3));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The length 3 keeps the NUL in the set; a view built from the literal alone would end before
  // it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

ReferenceResult resolve_attachment_reference(db::Pool& pool, const std::string& conversation_id,
                                             const fs::path& attachments_dir, const std::string& reference) {
  const auto name = reference_name(reference, "attachment");
  if (!name) return std::unexpected("Malformed attachment reference: " + reference);
  std::vector<std::string> paths;
  try {
    paths = db::list_conversation_attachment_paths(*pool.acquire(), conversation_id);
  } catch (const std::exception& e) {
    return std::unexpected("Could not look up attachments: " + std::string(e.what()));
  }
  // The first path with this name decides: past the filter every branch returns, so a later
  // attachment of the same name is not tried even when the first one's file is absent.
  for (const auto& storage_path : paths) {
    const auto last = last_component(storage_path);
    if (!last || !services::check_utf8(*last) || *last != *name) continue;
    // A stored path that would leave the attachments folder is never opened.
    auto joined = services::join_inside(attachments_dir, storage_path);
    if (!joined) return std::unexpected(unknown_reference(reference));
    if (is_existing_file(*joined)) return *joined;
    return std::unexpected(reference +
                           " has not been downloaded to this device yet (it was attached on another device and sync "
                           "has not fetched it). Ask the user to reopen the conversation once sync finishes.");
  }
  return std::unexpected(reference +
                         " is not an attachment of this conversation. Use the references listed in this "
                         "conversation's <attachments> blocks.");
}

ReferenceResult ConversationReferenceResolver::resolve_reference(std::string reference) const {
  const auto scheme = split_reference_scheme(reference);
  if (!scheme || (*scheme != "tool-output" && *scheme != "attachment"))
    return std::unexpected(unknown_reference(reference));
  if (*scheme == "attachment")
    return resolve_attachment_reference(*pools_.main, conversation_id_, attachments_dir_, reference);

  // Tested before the name is parsed, so without a folder even a malformed tool-output reference
  // gets this text.
  if (!tool_output_dir_)
    return std::unexpected(reference + ": saved tool output is not available in this conversation.");
  const auto name = reference_name(reference, "tool-output");
  if (!name) return std::unexpected("Malformed tool output reference: " + reference);
  const fs::path path = *tool_output_dir_ / *name;
  if (is_existing_file(path)) return path;
  return std::unexpected(reference +
                         " no longer exists: saved tool output is kept for 7 days and only on the device that ran "
                         "the command. Re-run the command if you need the full output again.");
}

}  // namespace qm::llm
