#include "agent-core/tools/files/edit_tool.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/core.h>

#include "agent-core/tools/files/anchors.h"
#include "agent-core/tools/files/content_registry.h"
#include "agent-core/tools/files/fuzzy.h"
#include "platform/log/log.h"

namespace qm::file_tools {
namespace {

constexpr std::string_view kEditToolLogTarget = "agent_core::tools::edit";
constexpr double kFuzzyThreshold = 0.95;
constexpr int kFuzzyThresholdPercent = 95;
constexpr std::size_t kWalkDepth = 20;
constexpr std::size_t kWalkEntries = 10000;

// Serialises every edit call from path resolution to its end, so two edits of one file never
// interleave their reads and writes. A std::mutex is not poisoned by a failed holder.
std::mutex& edit_lock() {
  static std::mutex mu;
  return mu;
}

struct AppliedEdit {
  bool fuzzy = false;
  double similarity = 0.0;
  std::uint64_t position = 0;
  std::uint64_t matched_length = 0;
  std::uint64_t inserted_length = 0;
  std::uint64_t replaced_count = 1;
  std::uint64_t inserted_lines = 1;
};

// Whole-number percentage, an exact half going to the even neighbour.
std::string percent_even(double similarity) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", similarity * 100.0);
  return buf;
}

std::uint64_t lines_of(std::string_view text) {
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return std::max<std::uint64_t>(n, 1);
}

std::uint64_t line_at(std::string_view content, std::size_t pos) {
  return 1 + static_cast<std::uint64_t>(std::count(content.begin(), content.begin() + static_cast<long>(pos), '\n'));
}

// Start offsets of the non-overlapping occurrences, left to right. An empty needle occurs at
// every character boundary.
std::vector<std::size_t> occurrences(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> out;
  if (needle.empty()) {
    for (std::size_t i = 0; i < hay.size(); ++i)
      if ((static_cast<unsigned char>(hay[i]) & 0xC0) != 0x80) out.push_back(i);
    out.push_back(hay.size());
    return out;
  }
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    out.push_back(at);
  return out;
}

std::vector<std::string> normal_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& c : p.relative_path()) {
    std::string s = c.string();
    if (s.empty() || s == "." || s == "..") continue;
    out.push_back(std::move(s));
  }
  return out;
}

fs::path strip_root(const fs::path& entry, const fs::path& root) {
  auto e = entry.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++e) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (e == entry.end() || *e != *r) return entry;
  }
  fs::path rest;
  for (; e != entry.end(); ++e) rest /= *e;
  return rest;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos == s.size() || (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80);
}

// The line of each edit in the final content (none when its text was overwritten by a later
// edit and cannot be found again).
std::vector<std::optional<std::uint64_t>> applied_edit_lines(const std::vector<AppliedEdit>& applied,
                                                             const std::vector<NormalizedEdit>& edits,
                                                             std::string_view final_content) {
  std::vector<std::optional<std::uint64_t>> lines;
  for (std::size_t i = 0; i < applied.size(); ++i) {
    std::int64_t pos = static_cast<std::int64_t>(applied[i].position);
    bool overwritten = false;
    for (std::size_t k = i + 1; k < applied.size(); ++k) {
      auto kp = static_cast<std::int64_t>(applied[k].position);
      if (kp >= pos) continue;
      if (pos < kp + static_cast<std::int64_t>(applied[k].matched_length)) {
        overwritten = true;
        break;
      }
      pos += static_cast<std::int64_t>(applied[k].inserted_length) - static_cast<std::int64_t>(applied[k].matched_length);
    }
    if (!overwritten && (pos < 0 || !is_char_boundary(final_content, static_cast<std::size_t>(pos))))
      overwritten = true;
    if (!overwritten) {
      lines.push_back(line_at(final_content, static_cast<std::size_t>(pos)));
    } else if (auto at = final_content.find(edits[i].new_string); at != std::string_view::npos) {
      lines.push_back(line_at(final_content, at));
    } else {
      lines.push_back(std::nullopt);
    }
  }
  return lines;
}

std::string render_edit_excerpt(std::string_view requested, const std::optional<std::string>& new_tag,
                                std::string_view final_content, const std::vector<AppliedEdit>& applied,
                                const std::vector<std::optional<std::uint64_t>>& lines) {
  std::string out;
  if (new_tag) out = anchor_header(requested, *new_tag) + "\n";
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (!lines[i]) continue;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += render_numbered_excerpt(final_content, *lines[i], *lines[i] + applied[i].inserted_lines - 1, 3, 200);
  }
  return out;
}

}  // namespace

EditItem EditItem::read_json(json::Record& r) {
  EditItem e;
  e.old_string = r.req<std::string>("old_string");
  e.new_string = r.req<std::string>("new_string");
  e.replace_all = r.or_default<std::optional<bool>>("replace_all");
  return e;
}

EditArgs EditArgs::read_json(json::Record& r) {
  EditArgs a;
  a.path = r.req<std::string>("path");
  a.old_string = r.or_default<std::optional<std::string>>("old_string");
  a.new_string = r.or_default<std::optional<std::string>>("new_string");
  a.replace_all = r.or_default<std::optional<bool>>("replace_all");
  a.edits = r.or_default<std::optional<std::vector<EditItem>>>("edits");
  a.tag = r.or_default<std::optional<std::string>>("tag");
  return a;
}

std::expected<std::vector<NormalizedEdit>, std::string> normalize_edit_args(const EditArgs& a) {
  constexpr std::string_view kBoth = "Pass either edits (array) or old_string/new_string, not both";
  constexpr std::string_view kNeither = "Provide either old_string + new_string, or an edits array of replacements";
  // Replacing every occurrence of an empty text would put new_string between every two
  // characters of the file; that is never what the model means.
  auto empty_replace_all = [](std::string_view prefix) {
    return fmt::format(
        "{}old_string is empty and replace_all is set, which would insert new_string between every character. "
        "Give the exact text to replace.",
        prefix);
  };
  std::vector<NormalizedEdit> out;
  if (a.old_string) {
    if (a.edits) return std::unexpected(std::string(kBoth));
    if (!a.new_string) return std::unexpected(std::string(kNeither));
    if (*a.old_string == *a.new_string)
      return std::unexpected(std::string("old_string and new_string are identical; nothing to change"));
    bool all = a.replace_all.value_or(false);
    if (all && a.old_string->empty()) return std::unexpected(empty_replace_all(""));
    out.push_back({*a.old_string, *a.new_string, all});
    return out;
  }
  if (!a.edits) return std::unexpected(std::string(kNeither));
  if (a.new_string) return std::unexpected(std::string(kBoth));
  if (a.edits->empty()) return std::unexpected(std::string("edits must be a non-empty array"));
  if (a.edits->size() > kMaxEdits)
    return std::unexpected(fmt::format("edits supports at most {} items; split the work across calls", kMaxEdits));
  for (std::size_t i = 0; i < a.edits->size(); ++i) {
    const EditItem& e = (*a.edits)[i];
    if (e.old_string == e.new_string)
      return std::unexpected(fmt::format("edits[{}]: old_string and new_string are identical; nothing to change", i));
    bool all = e.replace_all.value_or(false);
    if (all && e.old_string.empty())
      return std::unexpected(empty_replace_all(a.edits->size() == 1 ? "" : fmt::format("edits[{}]: ", i)));
    out.push_back({e.old_string, e.new_string, all});
  }
  return out;
}

PathResolution resolve_edit_path(const FileAccess& fsa, const std::string& requested,
                                 const std::optional<fs::path>& workspace) {
  using Kind = PathResolution::Kind;
  if (fsa.exists(requested)) return {Kind::Found, {}, {}};
  if (!workspace) return {};
  auto meta = fsa.metadata(*workspace);
  if (!meta || !meta->is_dir) return {};
  const std::vector<std::string> wanted = normal_components(fs::path(requested));
  if (wanted.empty()) return {};

  std::vector<std::vector<std::string>> kept;
  auto entries = fsa.walk(*workspace, WalkRequest{kWalkDepth, kWalkEntries, {}, {}, {}});
  if (entries) {
    for (const fs::path& entry : *entries) {
      auto comps = normal_components(strip_root(entry, *workspace));
      if (comps.empty()) continue;
      kept.push_back(std::move(comps));
      if (kept.size() >= kWalkEntries) break;
    }
  }
  for (std::size_t k = wanted.size(); k >= 1; --k) {
    std::vector<fs::path> found;
    for (const auto& comps : kept) {
      if (comps.size() < k) continue;
      if (!std::equal(wanted.end() - static_cast<long>(k), wanted.end(), comps.end() - static_cast<long>(k))) continue;
      fs::path p = *workspace;
      for (const auto& c : comps) p /= c;
      found.push_back(std::move(p));
    }
    if (found.size() == 1) return {Kind::ResolvedBySuffix, found.front(), {}};
    if (found.size() > 1) {
      found.resize(std::min<std::size_t>(found.size(), 5));
      return {Kind::Ambiguous, {}, std::move(found)};
    }
  }
  return {};
}

std::string EditTool::description() const {
  return "Make precise text replacements in a file. Specify the exact text to find (old_string) and its replacement "
         "(new_string), or pass an edits array of {old_string, new_string} pairs to apply several replacements in "
         "one atomic call (later pairs match the content earlier pairs produced). The old_string must match the "
         "file content exactly, including whitespace and indentation; when no exact match exists, a "
         "whitespace/indentation-tolerant fuzzy match is attempted (reported with its similarity when it "
         "succeeds) - but never when the file changed since it was last read/written: an exact match or a re-read "
         "is required instead. By default old_string must appear exactly once in the file; use replace_all to "
         "change every occurrence. Pass the tag from the latest [path#TAG] header for this file "
         "(read/write/edit output) as `tag` to detect stale content: a fresh tag validates the file is unchanged, "
         "a stale one triggers recovery or a re-read demand. The response includes a fresh [path#TAG] header plus "
         "the edited region(s) with surrounding line numbers - anchor follow-up edits on it. Always use the "
         "`read` tool first to see the current file content before editing.";
}

namespace {

agent::Json build_edit_schema() {
  auto leaf = [](const char* type, const char* description) {
    return agent::Json{{"type", type}, {"description", description}};
  };
  agent::Json item{
      {"type", "object"},
      {"properties",
       {{"old_string", leaf("string", "The exact text to find. Must match including whitespace and indentation.")},
        {"new_string", leaf("string", "The replacement text. Must differ from old_string.")},
        {"replace_all",
         leaf("boolean", "If true, replace all occurrences of this item's old_string. Defaults to false.")}}},
      {"required", {"old_string", "new_string"}}};
  return sorted_keys(agent::Json{
      {"type", "object"},
      {"properties",
       {{"path", leaf("string", "Absolute path to the file to edit")},
        {"old_string", leaf("string",
                            "The exact text to find in the file. Must match including whitespace and indentation. "
                            "Use this or the edits array, not both.")},
        {"new_string", leaf("string", "The text to replace old_string with. Must differ from old_string.")},
        {"edits",
         {{"type", "array"},
          {"maxItems", kMaxEdits},
          {"description",
           "Ordered replacements applied in one atomic call. Provide this or old_string/new_string, not both. Each "
           "old_string is matched against the content produced by earlier items; if any item fails, nothing is "
           "written."},
          {"items", item}}},
        {"replace_all", leaf("boolean",
                             "If true, replace all occurrences. If false (default), old_string must appear exactly "
                             "once.")},
        {"tag", leaf("string",
                     "Optional content tag from the latest [path#TAG] header for this file. Detects stale anchors.")}}},
      {"required", {"path"}}});
}

}  // namespace

// The schema depends on nothing: built once, on first use.
agent::ToolSchema EditTool::schema() const {
  static const agent::ToolSchema schema = build_edit_schema();
  return schema;
}

namespace {

// The file an edit call names, once found, and how a missing path was resolved (a suffix of
// the reply).
struct EditTarget {
  fs::path path;
  std::string text;
  std::string resolution_note;
};

// `full`: the requested path made absolute against the working folder.
std::expected<EditTarget, std::string> find_edit_target(const FileAccess& fsa, const std::string& full,
                                                        const std::string& requested,
                                                        const std::optional<fs::path>& workspace) {
  PathResolution res = resolve_edit_path(fsa, full, workspace);
  EditTarget target;
  switch (res.kind) {
    case PathResolution::Kind::Found: target.path = full; break;
    case PathResolution::Kind::ResolvedBySuffix:
      target.path = res.path;
      target.resolution_note = fmt::format(" (resolved missing {} by unique workspace suffix)", requested);
      break;
    case PathResolution::Kind::NotFound: return std::unexpected(fmt::format("File not found: {}", requested));
    case PathResolution::Kind::Ambiguous: {
      std::string list;
      for (const auto& m : res.matches) list += (list.empty() ? "  " : "\n  ") + path_text(m);
      return std::unexpected(
          fmt::format("File not found: {}. Possible matches under the workspace root:\n{}", requested, list));
    }
  }
  target.text = path_text(target.path);
  return target;
}

// What the replies about the edited file say of it and may show of it.
struct EditSubject {
  const std::string& requested;
  const std::string& resolved_text;
  std::optional<std::string> concealed;  // why the content is never shown, for a read-protected file
  std::string hidden_note;
  const std::optional<std::string>& sent_tag;
  bool tag_mismatch = false;
  std::string current_tag;  // as the replies show it
  ContentState state = ContentState::NotRecorded;
};

// An edit whose old_string has no exact match: the one close enough, unless the file changed
// since this app last saw it (a misremembered location must not be guessed at).
std::expected<AppliedEdit, std::string> apply_fuzzy_edit(std::string& working, const NormalizedEdit& e,
                                                         const std::string& prefix, const EditSubject& s) {
  FuzzyOutcome outcome = fuzzy_find(working, e.old_string, kFuzzyThreshold);
  auto no_match = [&](bool allowed) {
    if (s.concealed) return fmt::format("No exact match found in {}.\n{}\n", s.requested, s.hidden_note);
    std::string text = format_match_failure(s.requested, e.old_string, outcome, allowed, kFuzzyThresholdPercent);
    if (outcome.closest) text += "\n\nClosest candidate:\n" + render_marked_windows(working, {outcome.closest->line}, 2, 80);
    return text;
  };
  if (s.state == ContentState::Changed)
    return std::unexpected(fmt::format(
        "{}The file changed since it was last read/written by this app and old_string has no exact match in "
        "the current content; fuzzy matching is not applied to changed content because it may target a "
        "misremembered location. Re-read the file and retry with the fresh tag.\n\n{}",
        prefix, no_match(false)));
  if (!outcome.match) return std::unexpected(prefix + no_match(true));
  const FuzzyCandidate& m = *outcome.match;
  working.replace(m.start, m.text.size(), e.new_string);
  return AppliedEdit{true, m.similarity, m.start, m.text.size(), e.new_string.size(), 1, lines_of(e.new_string)};
}

// An edit whose old_string occurs at `found`: one occurrence, or all of them when asked.
std::expected<AppliedEdit, std::string> apply_exact_edit(std::string& working, const NormalizedEdit& e,
                                                         const std::vector<std::size_t>& found,
                                                         const std::string& prefix, const EditSubject& s) {
  if (found.size() >= 2 && !e.replace_all) {
    std::vector<std::size_t> lines;
    for (std::size_t k = 0; k < std::min<std::size_t>(found.size(), 5); ++k) lines.push_back(line_at(working, found[k]));
    if (s.concealed)
      return std::unexpected(fmt::format(
          "{}old_string appears {} times in {}. Provide more surrounding context to make it unique, or set "
          "replace_all to true. {}",
          prefix, found.size(), s.resolved_text, s.hidden_note));
    return std::unexpected(fmt::format(
        "{}old_string appears {} times in {}. Provide more surrounding context to make it unique, or set "
        "replace_all to true. Occurrences:\n{}",
        prefix, found.size(), s.resolved_text, render_marked_windows(working, lines, 2, 80)));
  }
  const std::size_t first = found.front();
  if (e.replace_all) {
    std::string next;
    next.reserve(working.size());
    std::size_t from = 0;
    for (std::size_t at : found) {
      next.append(working, from, at - from);
      next += e.new_string;
      from = at + e.old_string.size();
    }
    next.append(working, from, std::string::npos);
    working = std::move(next);
  } else {
    working.replace(first, e.old_string.size(), e.new_string);
  }
  return AppliedEdit{false, 0.0, first, e.old_string.size(), e.new_string.size(), e.replace_all ? found.size() : 1,
                     lines_of(e.new_string)};
}

// Applies the edits in order to `working`, each to the result of the one before; the first
// that cannot apply ends the call with its reason.
std::expected<std::vector<AppliedEdit>, std::string> apply_edits(std::string& working,
                                                                 const std::vector<NormalizedEdit>& edits,
                                                                 const EditSubject& s) {
  std::vector<AppliedEdit> applied;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const NormalizedEdit& e = edits[i];
    const std::string prefix = edits.size() == 1 ? "" : fmt::format("edits[{}]: ", i);
    std::vector<std::size_t> found = occurrences(working, e.old_string);
    if (found.empty() && s.tag_mismatch)
      return std::unexpected(fmt::format(
          "{}Content anchor is stale: the file no longer hashes to tag {} (current {}). old_string was not found "
          "either - the file changed since it was read. Re-read the file and retry with the fresh tag.",
          prefix, *s.sent_tag, s.current_tag));
    auto one = found.empty() ? apply_fuzzy_edit(working, e, prefix, s) : apply_exact_edit(working, e, found, prefix, s);
    if (!one) return std::unexpected(std::move(one.error()));
    applied.push_back(*one);
  }
  return applied;
}

// The refusal of edits that leave the file as it was; the same attempt repeated is told to stop.
std::string unchanged_refusal(const fs::path& resolved, const std::vector<NormalizedEdit>& edits) {
  std::vector<EditTexts> texts;
  for (const auto& e : edits) texts.push_back({e.old_string, e.new_string});
  NoopAttempt attempt = content_registry().count_noop_attempt(resolved, edit_fingerprint(texts));
  if (attempt.repeated)
    return fmt::format(
        "This identical no-op edit was already attempted {} times. Stop retrying: re-read the file, or state "
        "that no change is needed.",
        attempt.count);
  return "The edit would leave the file byte-identical: the matched text already equals new_string. Re-read the "
         "file and edit the actual current content.";
}

// The reply of applied edits: what each did and where, then the excerpt around them.
std::string applied_reply(const EditSubject& s, const std::string& suffix, const std::vector<AppliedEdit>& applied,
                          const std::vector<std::optional<std::uint64_t>>& lines, const std::string& excerpt) {
  const std::size_t n = applied.size();
  auto shown_line = [&](std::size_t i) { return lines[i].value_or(1); };
  if (n == 1 && applied[0].fuzzy) {
    std::string pct = percent_even(applied[0].similarity);
    log::info(kEditToolLogTarget, "🔧 [tool-result] edit: fuzzy-replaced 1 occurrence in \"{}\" ({}% similar, line {})",
              s.resolved_text, pct, shown_line(0));
    return fmt::format(
        "Replaced 1 fuzzy-matched occurrence in {} (line {}, {}% similar to old_string; whitespace/indentation "
        "differences were tolerated){}\n{}",
        s.requested, shown_line(0), pct, suffix, excerpt);
  }
  if (n == 1) {
    log::info(kEditToolLogTarget, "🔧 [tool-result] edit: replaced {} occurrence(s) in \"{}\"", applied[0].replaced_count,
              s.resolved_text);
    return fmt::format("Successfully replaced {} occurrence(s) in {}{}\n{}", applied[0].replaced_count, s.requested,
                       suffix, excerpt);
  }
  log::info(kEditToolLogTarget, "🔧 [tool-result] edit: applied {} edits in \"{}\"", n, s.resolved_text);
  std::string out = fmt::format("Applied {} edits to {}{}\n", n, s.requested, suffix);
  for (std::size_t i = 0; i < n; ++i) {
    const AppliedEdit& a = applied[i];
    if (a.fuzzy) {
      out += fmt::format("- edit {}: fuzzy-matched at line {} ({}% similar to old_string)\n", i + 1, shown_line(i),
                         percent_even(a.similarity));
    } else if (a.replaced_count <= 1) {
      out += fmt::format("- edit {}: replaced 1 occurrence at line {}\n", i + 1, shown_line(i));
    } else {
      out += fmt::format("- edit {}: replaced all {} occurrences (first at line {})\n", i + 1, a.replaced_count,
                         shown_line(i));
    }
  }
  return out + "\n" + excerpt;
}

}  // namespace

std::expected<std::string, std::string> EditTool::run(const EditArgs& args) const {
  auto normalized = normalize_edit_args(args);
  if (!normalized) return std::unexpected(normalized.error());
  const std::vector<NormalizedEdit>& edits = *normalized;
  const std::string& requested = args.path;
  log::info(kEditToolLogTarget, "🔧 [tool-call] edit: path=\"{}\" edits={} tag={}", requested, edits.size(),
            args.tag ? fmt::format("Some(\"{}\")", *args.tag) : std::string("None"));

  // A relative path is the working folder's file; the unique-suffix search below looks under
  // that same folder when it is missing.
  auto full = resolve_tool_path(requested, settings_.workspace);
  if (!full) return std::unexpected(full.error());

  std::lock_guard lock(edit_lock());
  const FileAccess& fsa = *settings_.fs;
  auto target = find_edit_target(fsa, path_text(*full), requested, settings_.workspace);
  if (!target) return std::unexpected(target.error());
  const fs::path& resolved = target->path;
  if (auto block = protected_write_block(settings_.protected_write, target->text, settings_.workspace))
    return std::unexpected(*block);
  // A file the read tool refuses (a secrets file, a credential) may be edited once the user
  // allowed it, but its content never reaches the model through this tool's texts.
  std::optional<std::string> concealed =
      protected_write_block(settings_.read_block, target->text, settings_.workspace);
  auto meta = fsa.metadata(resolved);
  if (!meta || !meta->is_file) return std::unexpected(fmt::format("Not a file: {}", target->text));
  auto bytes = fsa.read(resolved);
  if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
  if (auto bad = utf8_error(*bytes)) return std::unexpected(fmt::format("File is not valid UTF-8: {}", *bad));
  const std::string& original = *bytes;

  const std::string actual_tag = content_tag(original);
  std::string hidden_note = concealed ? "(The file's content is not shown. " + *concealed + ")" : "";
  const bool tag_mismatch = args.tag && *args.tag != actual_tag;
  std::string current_tag = concealed ? std::string("not shown") : actual_tag;
  const EditSubject subject{requested,    target->text, std::move(concealed), std::move(hidden_note), args.tag,
                            tag_mismatch, std::move(current_tag), content_registry().file_content_state(resolved, original)};

  std::string working = original;
  auto applied = apply_edits(working, edits, subject);
  if (!applied) return std::unexpected(applied.error());
  if (working == original) return std::unexpected(unchanged_refusal(resolved, edits));

  if (settings_.history) backup_before_change(*settings_.history, resolved);
  if (auto w = fsa.write(resolved, working); !w) return std::unexpected(fmt::format("Failed to write file: {}", w.error()));

  content_registry().clear_noop_attempts(resolved);
  auto new_tag = content_registry().record_file_content(resolved, working);
  auto lines = applied_edit_lines(*applied, edits, working);
  std::string suffix = target->resolution_note;
  if (subject.tag_mismatch) {
    suffix += fmt::format(
        " NOTE: content tag {} is stale (current {}) - the file changed since that read; applied by exact content "
        "match and re-anchored below.",
        *args.tag, subject.current_tag);
  } else if (subject.state == ContentState::Changed) {
    suffix += " NOTE: the file changed since it was last read/written by this app; anchored on the current content below.";
  }
  const std::string excerpt =
      subject.concealed ? subject.hidden_note : render_edit_excerpt(requested, new_tag, working, *applied, lines);
  return applied_reply(subject, suffix, *applied, lines, excerpt);
}

agent::ToolResult EditTool::call(const agent::Json& args, const agent::ToolContext&) const {
  auto parsed = parse_tool_args<EditArgs>(args);
  if (!parsed) return std::unexpected(parsed.error());
  auto done = run(*parsed);
  if (!done) return std::unexpected(agent::ToolError{"Edit error: " + done.error()});
  return agent::text_output(std::move(*done));
}

}  // namespace qm::file_tools
