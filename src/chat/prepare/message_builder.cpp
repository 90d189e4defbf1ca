/*
 * Builds the message list sent to the model for one turn: the system message, the conversation's
 * history when wanted, and the new user message with its attachments. History comes from the
 * database and is shortened in stages, by the latest compaction, by the message limit, and by
 * replacing the text of selected tool results. Attachments of the new message are first placed
 * (whole, cut or by reference), then turned into inline files and note entries, then copied for
 * bash where a target is given, and only then written into the note. Failed history reads, and
 * copies that cannot be made, are left out and do not fail the build.
 */
#include "src/chat/prepare/message_builder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "agent-core/providers/context_pruning.h"
#include "agent-core/providers/text_util.h"
#include "agent-core/tools/bash/output_capture.h"
#include "platform/fs/file_open.h"
#include "platform/text/ascii.h"
#include "platform/text/lines.h"
#include "platform/text/utf8_lossy.h"
#include "src/services/safe_path.h"
#include "src/services/utf8_check.h"
#include "src/services/logger.h"
#include "src/chat/compaction/compaction_archive.h"
#include "src/db/conversations/compactions.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/llm/unicode_text.h"

namespace qm::chat {
namespace {

namespace pv = qm::providers;
namespace fs = std::filesystem;

// At most this many earlier user messages get an attachments note.
constexpr std::size_t kNotedUserMessages = 20;

LlmMessage text_message(std::string role, std::string content) {
  LlmMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// White space is judged by Unicode here, so text made up only of such spaces is blank too.
bool blank(std::string_view s) { return llm::trim_unicode_space(s).empty(); }

// Turns a read that throws into an empty value of the same type, so an unreadable part of the
// history costs only that part. Callers cannot tell a failed read from one that found nothing.
template <class F>
auto or_empty(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

// Kept by call id while the history is read: a tool result message carries only that id, and
// append_history needs the tool's name again to judge the result.
struct CallInfo {
  std::string tool_name;
  std::optional<std::string> output;
};

// One stored message as a history turn; none for sender types the model never sees.
std::optional<pv::HistoryTurn> history_turn(db::Connection& conn, const db::Message& m,
                                            std::map<std::string, CallInfo>& calls, const std::string* note) {
  pv::HistoryTurn turn;
  if (m.sender_type == "user") {
    turn.role = pv::HistoryRole::User;
    turn.text = m.content;
    if (note) turn.text += "\n\n" + *note;
    return turn;
  }
  if (m.sender_type != "assistant" && m.sender_type != "model") return std::nullopt;
  turn.role = pv::HistoryRole::Assistant;
  turn.text = m.content;
  auto tool_calls = or_empty([&] { return db::load_message_tool_calls(conn, m.id); });
  auto thinking = or_empty([&] { return db::load_message_thinking_steps(conn, m.id); });
  std::string joined;
  for (std::size_t i = 0; i < thinking.size(); ++i) joined += (i ? "\n" : "") + thinking[i].content;
  // Reasoning stays unset when the joined steps are blank; otherwise it is passed on untrimmed,
  // one step per line.
  if (!blank(joined)) turn.reasoning = joined;
  for (const auto& c : tool_calls) {
    turn.tool_calls.push_back({c.id, c.tool_name, c.tool_input.value_or(""), c.call_id, c.tool_output});
    calls[c.id] = {c.tool_name, c.tool_output};
  }
  if (!tool_calls.empty()) {
    // Text blocks that come before the first tool call are collected apart. With calls at display
    // orders 3 and 5 and blocks at 1, 2 and 4, the blocks at 1 and 2 go in and the one at 4 does
    // not. The smallest order is searched for, so the list of calls need not be sorted.
    std::int32_t first = tool_calls.front().display_order;
    for (const auto& c : tool_calls) first = std::min(first, c.display_order);
    for (const auto& b : or_empty([&] { return db::load_message_content_blocks(conn, m.id); }))
      if (b.display_order < first) turn.pre_tool_text += b.content;
  }
  return turn;
}

// Appends the earlier messages to `out`, which already holds the system message. The order of the
// steps matters: the compaction cut comes before the message limit, so the limit counts only
// messages still in play, and notes are built after both, so no files are looked up or copied for
// messages that are dropped.
void append_history(db::Connection& conn, const BuildInput& in, std::vector<LlmMessage>& out) {
  std::vector<db::Message> history;
  try {
    history = db::load_branch_messages(conn, in.conversation_id, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
    return;
  }
  // The turn's own message may already be stored in the branch. build_chat_messages adds it last,
  // with its attachments, so leaving it here would send it twice.
  std::erase_if(history, [&](const db::Message& m) { return m.id == in.user_message_id; });

  // The note replaces the messages before the first kept one, so both happen together or not at
  // all. If the kept message is not in this branch, the whole history stays; if it is already the
  // first, there is nothing to replace.
  if (auto c = or_empty([&] { return db::load_latest_compaction(conn, in.conversation_id); })) {
    auto it = std::find_if(history.begin(), history.end(),
                           [&](const db::Message& m) { return m.id == c->first_kept_message_id; });
    if (it != history.end() && it != history.begin()) {
      out.push_back(build_compaction_note_message(*c));
      history.erase(history.begin(), it);
    }
  }

  const auto total = static_cast<std::int64_t>(history.size());
  // Counts stored messages, before tool calls and results are split into messages of their own;
  // the compaction note is already in `out` and does not count. With 10 messages and a limit of 4,
  // the first 6 go. A missing limit, or one below 1, keeps everything.
  if (in.context_message_count && *in.context_message_count >= 1 && *in.context_message_count < total) {
    qm::log::info(kMessageBuilderTarget, "📊 [message_builder] Limiting context to {} messages (had {})",
                  *in.context_message_count, total);
    history.erase(history.begin(), history.end() - *in.context_message_count);
  }

  // Earlier user messages' attachments are listed for the read tool: the newest 20 messages
  // that have any get a note.
  std::map<std::string, std::string> notes;
  if (in.read_tool_available) {
    std::vector<std::string> user_ids;
    for (const auto& m : history)
      if (m.sender_type == "user") user_ids.push_back(m.id);
    auto attachments = or_empty([&] { return load_history_attachments(conn, user_ids); });
    std::size_t noted = 0;
    // Walks from the newest message back. Messages without attachments do not use up the quota,
    // but one whose files yield no note still does, because it is counted before the note is
    // built.
    for (auto it = history.rbegin(); it != history.rend() && noted < kNotedUserMessages; ++it) {
      if (it->sender_type != "user") continue;
      auto found = attachments.find(it->id);
      if (found == attachments.end()) continue;
      ++noted;
      if (auto note = build_history_attachments_note(found->second, in.bash_copy_target)) notes[it->id] = std::move(*note);
    }
  }

  std::map<std::string, CallInfo> calls;
  std::vector<pv::HistoryTurn> turns;
  for (const auto& m : history) {
    auto note = m.sender_type == "user" ? notes.find(m.id) : notes.end();
    if (auto t = history_turn(conn, m, calls, note == notes.end() ? nullptr : &note->second))
      turns.push_back(std::move(*t));
  }

  // Parallel lists: results[i] describes the message at out[positions[i]]. Positions are indexes,
  // which stay valid while `out` grows, where pointers or references would not.
  std::vector<pv::ToolResultEntry> results;
  std::vector<std::size_t> positions;
  for (auto& pm : pv::repair_interrupted_tool_calls(turns)) {
    LlmMessage msg = text_message(pm.role, std::move(pm.text));
    for (auto& tc : pm.tool_calls) {
      llm::ModelToolCall call{tc.id, tc.name, tc.arguments, tc.call_id, std::nullopt};
      msg.tool_calls.push_back(std::move(call));
    }
    msg.reasoning = std::move(pm.reasoning);
    msg.tool_call_id = std::move(pm.tool_call_id);
    msg.call_id = std::move(pm.call_id);
    if (msg.role == "tool") {
      std::string name;
      if (msg.tool_call_id)
        if (auto it = calls.find(*msg.tool_call_id); it != calls.end()) name = it->second.tool_name;
      // The name stays empty when the call id is missing or unknown to `calls`; the result is
      // still listed, so it takes part in the pruning.
      const bool uneventful = pv::is_empty_web_search_result(name, msg.content);
      results.push_back({name, pv::estimate_tokens(msg.content), uneventful});
      positions.push_back(out.size());
    }
    out.push_back(std::move(msg));
  }
  if (results.empty()) return;
  // Both selections look at the full list of results before any text is replaced, and pruning wins
  // where both pick the same one. Only the content changes: the message stays in place with its
  // ids, so the tool call it answers does not lose its answer.
  auto prune = pv::select_results_to_prune(results, pv::default_pruning_policy());
  auto elide = pv::select_uneventful_results(results, 8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (prune[i]) out[positions[i]].content = pv::format_truncation_note(results[i].tokens);
    else if (elide[i]) out[positions[i]].content = std::string(pv::kUneventfulResultElided);
  }
}

}  // namespace


// ---- Attachments of the prompt ----

namespace {

constexpr std::string_view kAttachmentsNoteHeader =
    "<attachments note=\"Attachments are stored by the app. Pass an attachment's path (attachment://...) to the read "
    "tool to inspect it (offset/limit for text; pages for PDF; question for images). Other tools such as bash cannot "
    "open these paths; where an attachment has a bash_path, that copy can be processed with bash (for example python "
    "or awk for data files).\">";
constexpr std::string_view kScannedPdfNote =
    "no text layer (scanned): read it with pages (e.g. pages=\"1-3\") to see the page images";
constexpr std::string_view kVideoNote =
    "video: read it to see its metadata and a contact sheet of frames (time selects one frame)";

// Hiragana, Katakana, Hangul syllables and the common CJK ideographs. estimate_prompt_tokens
// counts each of these as a full token instead of a quarter.
bool wide_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Stops counting at `enough`, so a long document is not decoded to its end. The result is
// therefore only good for comparing with `enough`, not as a real count.
std::size_t non_space_chars(std::string_view text, std::size_t enough) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < enough;) {
    std::size_t len = 1;
    const char32_t c = pv::decode_utf8(text, i, len);
    if (!pv::is_unicode_whitespace(c)) ++n;
    i += len;
  }
  return n;
}

// A file has usable text when it is no document, or its text holds at least 50 characters
// that are not white space.
bool usable_text(const FileInput& f) { return !f.binary || non_space_chars(f.text, 50) >= 50; }

// Trailing slashes are dropped first, so "a/b/" gives "b". A path of slashes alone gives an empty
// string, which callers have to handle.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string binary_notice(const FileInput& f) {
  return "[Binary document \"" + f.name + "\" (" + f.mime_type +
         ") — the read tool is not available in this conversation, so its contents cannot be shown. Enable the read "
         "tool to inspect it.]";
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> per_kind_note(const FileInput& f) {
  const std::string mime = text::ascii_lower(f.mime_type);
  if (mime == "application/pdf" && f.binary && non_space_chars(f.text, 50) < 50) return std::string(kScannedPdfNote);
  if (mime.starts_with("video/")) return std::string(kVideoNote);
  return std::nullopt;
}

// The preview for an entry that is only referenced; none when the text is not usable. Delimited
// files keep their line structure: up to 8 whole lines, as long as their characters, line breaks
// not counted, total at most 1000. With lines of 300 characters, three are shown (900), since a
// fourth would make 1200. Other text is shortened by truncate_single_line.
std::optional<std::string> preview_of(const FileInput& f) {
  if (!usable_text(f)) return std::nullopt;
  if (!is_delimited_text_name(f.name)) return pv::truncate_single_line(f.text, 500);
  const auto lines = text::split_lines(f.text);
  std::string preview;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
    const std::size_t n = pv::count_chars(lines[i]);
    if (chars + n > 1000) break;
    if (i) preview += '\n';
    preview += lines[i];
    chars += n;
  }
  return preview;
}

// The stored file `storage_path` below the attachments folder, opened without following links.
struct StoredSource {
  // Held open so that copy_into opens `name` in this same folder, even if the path leading to it
  // changes in between.
  fsys::Fd folder;
  std::string name;
  std::uint64_t size = 0;
};
std::optional<StoredSource> examine_source(const fs::path& attachments_folder, std::string_view storage_path) {
  auto full = services::join_inside(attachments_folder, storage_path);
  if (!full) return std::nullopt;
  const fs::path rel = full->lexically_relative(attachments_folder);
  auto top = fsys::open_folder(attachments_folder);
  if (!top) return std::nullopt;
  auto folder = fsys::open_folder_at(top->get(), rel.parent_path());
  if (!folder) return std::nullopt;
  // The entry itself is examined, not what a link points to, so a symbolic link fails the
  // regular-file test just as a folder does.
  struct stat st{};
  const std::string name = rel.filename().string();
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return StoredSource{std::move(*folder), name, static_cast<std::uint64_t>(st.st_size)};
}

// Copies the source into `folder` as `name` through a temporary file renamed into place.
std::expected<void, std::string> copy_into(const StoredSource& src, int folder, const std::string& name) {
  auto in = fsys::open_regular_read(src.folder.get(), src.name);
  if (!in) return std::unexpected(in.error());
  std::string temp;
  auto out = fsys::create_temporary(folder, ".copy.tmp-", temp);
  if (!out) return std::unexpected(out.error());
  std::string write_error;
  auto read = fsys::read_chunks(in->get(), [&](std::string_view chunk) {
    // After a failed write the remaining chunks are ignored, which keeps the first error as the
    // one reported.
    if (!write_error.empty()) return;
    if (auto ok = fsys::write_all(out->get(), chunk); !ok) write_error = ok.error();
  });
  if (!read || !write_error.empty()) {
    (void)fsys::remove_at(folder, temp, false);
    return std::unexpected(read ? write_error : read.error());
  }
  // The temporary file lies in the same folder, so the rename replaces an older copy in one step,
  // and a command reading the copy does not meet a half-written file.
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    // Saved at once, because removing the temporary file can change errno.
    const int err = errno;
    (void)fsys::remove_at(folder, temp, false);
    return std::unexpected(std::string(std::strerror(err)));
  }
  return {};
}

}  // namespace

// A rough estimate: wide characters count one token each, the others four to a token, rounded up.
// Two kanji and nine Latin letters give 2 + (9 + 3) / 4 = 5.
std::uint64_t estimate_prompt_tokens(std::string_view s) {
  std::uint64_t wide = 0, other = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = pv::decode_utf8(s, i, len);
    (wide_char(c) ? wide : other) += 1;
    i += len;
  }
  return wide + (other + 3) / 4;
}

// Only the last dot of the last path component counts, in any letter case: "data.CSV" qualifies,
// while ".csv", a name with nothing before the dot, does not.
bool is_delimited_text_name(std::string_view name) {
  const std::string last = last_component(name);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = text::ascii_lower(std::string_view(last).substr(dot + 1));
  return ext == "csv" || ext == "tsv";
}

std::optional<std::string> attachment_reference(std::string_view storage_path) {
  const std::string last = last_component(storage_path);
  if (last.empty() || last == "." || last == ".." || last == "/" || !services::check_utf8(last)) return std::nullopt;
  return "attachment://" + last;
}

// Decides for each file, in list order, how much of its text goes into the prompt. The files share
// 16000 estimated tokens, so earlier ones are served first: after two files of 7000, a third of
// 5000 no longer fits whole and can show only its first lines, within the 2000 left. The result
// has one placement per file, at the same index.
std::vector<AttachmentPlacement> place_file_attachments(const std::vector<FileInput>& files, bool read_tool_available) {
  std::vector<AttachmentPlacement> out(files.size());
  // Without the read tool the model could not fetch what is left out, so files keep the default
  // placement, the same one a file that fits whole keeps below.
  if (!read_tool_available) return out;
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileInput& f = files[i];
    AttachmentPlacement& p = out[i];
    if (!usable_text(f)) {
      p.kind = AttachmentPlacement::ReferenceOnly;
      continue;
    }
    const std::uint64_t t = estimate_prompt_tokens(f.text);
    // Larger tables are not cut, even when they would fit: the model gets a reference with a
    // preview of the first rows.
    if (t > 1000 && is_delimited_text_name(f.name)) {
      p.kind = AttachmentPlacement::ReferenceOnly;
      continue;
    }
    if (t <= 8000 && used + t <= 16000) {
      used += t;
      continue;
    }
    // `used` never passes 16000, since whole files are checked against it and cut ones spend at
    // most `rest`. The test guards the unsigned subtraction, which would otherwise wrap to a huge
    // budget.
    const std::uint64_t rest = used > 16000 ? 0 : 16000 - used;
    if (rest <= 999) {
      p.kind = AttachmentPlacement::ReferenceOnly;
      continue;
    }
    const std::uint64_t budget = std::min<std::uint64_t>(rest, 4000);
    const auto lines = text::split_lines(f.text);
    std::uint64_t cost = 0;
    std::size_t shown = 0;
    for (const auto& line : lines) {
      // One extra token per line stands for its line break. Lines are taken whole, so the cut
      // never falls inside one.
      const std::uint64_t c = estimate_prompt_tokens(line) + 1;
      if (cost + c > budget) break;
      cost += c;
      ++shown;
    }
    // Happens when the first line alone is over the budget, such as 40000 Latin letters without a
    // line break: 10001 tokens against at most 4000.
    if (shown == 0) {
      p.kind = AttachmentPlacement::ReferenceOnly;
      continue;
    }
    p = {AttachmentPlacement::Truncated, shown, lines.size()};
    // Only the lines shown are charged, not the whole file, which leaves more room for the files
    // after it.
    used += cost;
  }
  return out;
}

// Turns the placements into what is sent: the texts to include and the entries for the attachments
// note. `file_storage_paths` runs parallel to `files` but may be shorter; a file beyond its end
// counts as having no stored path.
FileAttachmentPlan plan_file_attachments(const std::vector<FileInput>& files,
                                         const std::vector<std::optional<std::string>>& file_storage_paths,
                                         bool read_tool_available) {
  FileAttachmentPlan plan;
  const auto placements = place_file_attachments(files, read_tool_available);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileInput& f = files[i];
    const AttachmentPlacement& p = placements[i];
    std::optional<std::string> reference;
    if (i < file_storage_paths.size() && file_storage_paths[i]) reference = attachment_reference(*file_storage_paths[i]);
    // A file without a reference is included whole whatever its placement, because there is no
    // path to name for reading the rest. If it has no usable text, a notice in plain text takes
    // its place.
    if (p.kind == AttachmentPlacement::Inline || !reference) {
      if (usable_text(f)) plan.inline_files.push_back(f);
      else plan.inline_files.push_back({f.name, binary_notice(f), "text/plain", std::nullopt});
      continue;
    }
    AttachmentNoteEntry entry;
    entry.name = f.name;
    entry.mime = f.mime_type;
    entry.path = *reference;
    entry.storage_path = *file_storage_paths[i];
    entry.size = f.binary ? f.binary->size() : f.text.size();
    entry.note = per_kind_note(f);
    if (p.kind == AttachmentPlacement::Truncated) {
      // Has to split the same text the same way as place_file_attachments, since p.shown and
      // p.total count those lines.
      const auto lines = text::split_lines(f.text);
      std::string shown = join_lines(lines, p.shown) + "\n\n";
      if (text::ascii_lower(*reference).ends_with(".pdf"))
        shown += fmt::format(
            "[Truncated: showing the first {} of {} lines of the extracted text. Read the rest with the read tool on "
            "\"{}\" (use \"pages\" to select page ranges).]",
            p.shown, p.total, *reference);
      else
        shown += fmt::format("[Truncated: showing lines 1-{} of {}. Continue with the read tool: path \"{}\", offset={}.]",
                             p.shown, p.total, *reference, p.shown + 1);
      plan.inline_files.push_back({f.name, std::move(shown), f.mime_type, std::nullopt});
    } else {
      // Only for files placed by reference; a cut file already shows its beginning among the
      // inline files.
      entry.preview = preview_of(f);
    }
    plan.entries.push_back(std::move(entry));
  }
  return plan;
}

// Gives an empty string for no entries, which build_chat_messages relies on to add nothing. Names,
// paths and previews are escaped because quotes or angle brackets in them would break the tags; an
// unset optional attribute is omitted, not written empty.
std::string format_attachments_note(const std::vector<AttachmentNoteEntry>& entries) {
  if (entries.empty()) return "";
  std::string out(kAttachmentsNoteHeader);
  out += '\n';
  for (const auto& e : entries) {
    out += "<attachment name=\"" + xml_escape(e.name) + "\" mime=\"" + xml_escape(e.mime) + "\" size=\"" +
           std::to_string(e.size) + "\" path=\"" + xml_escape(e.path) + "\"";
    if (e.note) out += " note=\"" + xml_escape(*e.note) + "\"";
    if (e.bash_path) out += " bash_path=\"" + xml_escape(*e.bash_path) + "\"";
    if (e.preview) out += " preview=\"" + xml_escape(*e.preview) + "\"";
    out += " />\n";
  }
  out += "</attachments>";
  return out;
}

// Sets bash_path on the entries it can provide a copy for, so it must run before the note is
// formatted. Only csv and tsv files are copied. When a step fails, the entry just keeps no
// bash_path and is still listed with its attachment path.
void copy_attachments_for_bash(const BashCopyTarget& target, std::vector<AttachmentNoteEntry>& entries) {
  for (auto& e : entries) {
    if (!is_delimited_text_name(e.name)) continue;
    auto source = examine_source(target.attachments_folder, e.storage_path);
    if (!source) continue;
    // The stem of the stored file keeps copies of different contents apart; the user's name,
    // with separators and control characters replaced, keeps the copy one plain name.
    std::string stem = last_component(e.storage_path);
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot != 0) stem.resize(dot);
    if (stem.empty() || stem == "." || stem == ".." || !services::check_utf8(stem)) stem = "file";
    std::string name = e.name;
    for (char& c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
    }
    // A file stored as "x/9f3c.csv" that the user named "q1/sales.csv" is copied to
    // "9f3c-q1_sales.csv".
    const std::string copy_name = stem + "-" + name;
    const fs::path copy = target.copy_folder / copy_name;
    struct stat st{};
    // An earlier copy is used again when it is a regular file of the source's size; contents are
    // not compared. lstat looks at the entry itself, so a link under that name does not pass for a
    // copy.
    const bool same = ::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<std::uint64_t>(st.st_size) == source->size;
    if (!same) {
      // The copies sit in the conversation's scratch folder, private like the folder itself.
      if (bash_tool::create_private_dirs(target.copy_folder)) continue;
      auto folder = fsys::open_folder(target.copy_folder);
      if (!folder) continue;
      if (auto ok = copy_into(*source, folder->get(), copy_name); !ok) {
        qm::log::warn(kMessageBuilderTarget, "📎 [attachment] Could not copy {} for bash: {}", e.name, ok.error());
        continue;
      }
    }
    e.bash_path = text::utf8_lossy(copy.string());
  }
}

// Unlike the entries for the new message, these carry no preview and no remark on the kind of
// file, since they are made from the stored records without opening the text. Files without a
// usable reference are left out, and there is no note when none remain.
std::optional<std::string> build_history_attachments_note(const std::vector<db::FileAttachment>& files,
                                                          const std::optional<BashCopyTarget>& target) {
  std::vector<AttachmentNoteEntry> entries;
  for (const auto& f : files) {
    auto reference = attachment_reference(f.storage_path);
    if (!reference) continue;
    AttachmentNoteEntry e;
    e.name = f.file_name;
    e.mime = f.mime_type;
    e.path = std::move(*reference);
    e.storage_path = f.storage_path;
    // A negative stored size is shown as 0; the cast alone would turn it into an enormous number.
    e.size = f.file_size < 0 ? 0 : static_cast<std::uint64_t>(f.file_size);
    entries.push_back(std::move(e));
  }
  if (target) copy_attachments_for_bash(*target, entries);
  if (entries.empty()) return std::nullopt;
  return format_attachments_note(entries);
}

// Maps message ids to their files. The ids are queried in groups of kAttachmentQueryChunk, which
// bounds the parameters of one statement. Messages without files get no key, so callers must use
// find; links and files marked as deleted are both skipped.
std::map<std::string, std::vector<db::FileAttachment>> load_history_attachments(db::Connection& conn,
                                                                                 const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<db::FileAttachment>> out;
  for (std::size_t start = 0; start < ids.size(); start += kAttachmentQueryChunk) {
    const std::size_t n = std::min(kAttachmentQueryChunk, ids.size() - start);
    std::string sql =
        "SELECT ma.message_id, f.id, f.file_name, f.file_size, f.mime_type,\n"
        "f.storage_path, f.content_hash, f.created_at\n"
        "FROM message_attachments ma\n"
        "JOIN files f ON f.id = ma.attachment_id\n"
        "WHERE ma.deleted_at IS NULL AND f.deleted_at IS NULL\n"
        "AND ma.message_id IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    // Rows of one message arrive in display order and are appended as they come, so its list keeps
    // that order; creation time and id settle ties the same way each time.
    sql += ")\nORDER BY ma.message_id, ma.display_order, ma.created_at, ma.id";
    auto st = conn.prepare(sql);
    // Parameters are numbered from 1, the columns read below from 0.
    for (std::size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), ids[start + i]);
    while (st.step()) {
      // A row that does not read as a stored file (a NULL where a value is needed) is left out;
      // the others of the message still get their note.
      try {
        db::FileAttachment f;
        f.id = st.get<std::string>(1);
        f.file_name = st.get<std::string>(2);
        f.file_size = st.get<std::int64_t>(3);
        f.mime_type = st.get<std::string>(4);
        f.storage_path = st.get<std::string>(5);
        f.content_hash = st.get<std::optional<std::string>>(6).value_or("");
        f.created_at = st.get<std::string>(7);
        // The map is touched only after the whole record has been read, so a row that throws
        // leaves neither a half-filled file nor an empty list behind.
        out[st.get<std::string>(0)].push_back(std::move(f));
      } catch (const std::exception&) {
      }
    }
  }
  return out;
}


// With an archive, the note carries the summary, the archive's head and tail texts and its frames
// as PNG images; without one, the summary alone. It has the user role and stands where the
// replaced messages were, before the first kept one.
LlmMessage build_compaction_note_message(const db::Compaction& compaction) {
  if (auto archive = load_compaction_archive(compaction)) {
    LlmMessage note = text_message("user", "The earlier part of this conversation was compacted. " + compaction.summary +
                                               "\n\n<archive-head>\n" + archive->head_text +
                                               "\n</archive-head>\n\n<archive-tail>\n" + archive->tail_text +
                                               "\n</archive-tail>");
    for (auto& frame : archive->frames) note.images.push_back({std::move(frame.png_base64), "image/png"});
    return note;
  }
  return text_message("user",
                      "The earlier part of this conversation was compacted. Summary of the previous context:\n\n" +
                          compaction.summary);
}

// The entry point, and the order of `out` is its contract: system message first, the new user
// message last, history between them.
std::vector<LlmMessage> build_chat_messages(db::Connection& conn, const BuildInput& in) {
  std::vector<LlmMessage> out;
  // The default prompt is used only when none is set; one that is set but empty is sent as it is.
  out.push_back(text_message("system", in.system_prompt.value_or(std::string(kDefaultSystemPrompt))));
  // An unset include_history counts as yes. The first message of a conversation has no history, so
  // the database is not read for it.
  if (in.include_history.value_or(true) && !in.first_message) append_history(conn, in, out);

  std::string text = in.user_prompt ? *in.user_prompt + "\n\n" + in.message_text : in.message_text;
  FileAttachmentPlan plan = plan_file_attachments(in.files, in.file_storage_paths, in.read_tool_available);
  // Must come before the note is formatted, or the bash paths would be missing from it.
  if (in.bash_copy_target) copy_attachments_for_bash(*in.bash_copy_target, plan.entries);
  if (std::string note = format_attachments_note(plan.entries); !note.empty()) text += "\n\n" + note;
  LlmMessage user = text_message("user", std::move(text));
  for (const auto& img : in.images) user.images.push_back({img.base64, img.mime_type});
  // The texts are moved out of the plan, which is not used after this.
  for (auto& f : plan.inline_files) user.text_files.push_back({std::move(f.name), std::move(f.text), std::move(f.mime_type), std::nullopt});
  out.push_back(std::move(user));
  return out;
}

}  // namespace qm::chat
