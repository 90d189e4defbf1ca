#include "agent-core/tools/files/anchors.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "platform/text/lines.h"

namespace qm::file_tools {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::uint64_t content_hash(std::string_view content) { return fnv1a64(normalize_crlf(content)); }

std::string content_tag(std::string_view content) {
  return fmt::format("{:04x}", static_cast<unsigned>(content_hash(content) & 0xffff));
}

std::string anchor_header(std::string_view path, std::string_view tag) { return fmt::format("[{}#{}]", path, tag); }

std::uint64_t edit_fingerprint(const std::vector<EditTexts>& edits) {
  std::string old_text, new_text;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) {
      old_text += '\0';
      new_text += '\0';
    }
    old_text += edits[i].old_string;
    new_text += edits[i].new_string;
  }
  std::string key = std::to_string(old_text.size());
  key += '\0';
  key += old_text;
  key += '\0';
  key += new_text;
  return fnv1a64(key);
}

std::string truncate_line(std::string_view line, std::size_t width) {
  // Count characters (UTF-8 lead bytes) and remember where the width-1'th one ends.
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars + 1 == width) cut = i;  // start of the width'th character
    ++chars;
  }
  if (chars <= width) return std::string(line);
  if (width == 0) return "…";
  return std::string(line.substr(0, cut)) + "…";
}

std::string render_numbered_excerpt(std::string_view content, std::size_t start_line, std::size_t end_line,
                                    std::size_t context, std::size_t width) {
  auto lines = text::split_lines(content);
  const std::size_t total = lines.size();
  if (total == 0) return "";
  std::size_t s = start_line == 0 ? 1 : std::min(start_line, total);
  std::size_t e = std::max(std::min(end_line, total), s);
  std::size_t first = s > context ? s - context : 1;
  std::size_t last = std::min(total, e + context);
  std::string out;
  for (std::size_t n = first; n <= last; ++n) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>6}\t{}", n, truncate_line(lines[n - 1], width));
  }
  std::size_t shown = last - first + 1;
  if (shown < total) out += fmt::format("\n... ({} more lines, {} total)", total - shown, total);
  return out;
}

std::string render_marked_windows(std::string_view content, const std::vector<std::size_t>& target_lines,
                                  std::size_t context, std::size_t width) {
  auto lines = text::split_lines(content);
  const std::size_t total = lines.size();
  if (target_lines.empty() || total == 0) return "";
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  for (std::size_t t : target_lines) {
    if (t < 1 || t > total) continue;
    windows.emplace_back(t > context ? t - context : 1, std::min(total, t + context));
  }
  std::sort(windows.begin(), windows.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (auto w : windows) {
    if (!merged.empty() && w.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, w.second);
    } else {
      merged.push_back(w);
    }
  }
  std::string out;
  for (std::size_t b = 0; b < merged.size(); ++b) {
    if (b > 0) out += "\n\n";
    for (std::size_t n = merged[b].first; n <= merged[b].second; ++n) {
      if (n > merged[b].first) out += '\n';
      bool target = std::find(target_lines.begin(), target_lines.end(), n) != target_lines.end();
      out += fmt::format("{}{:>5} | {}", target ? '>' : ' ', n, truncate_line(lines[n - 1], width));
    }
  }
  return out;
}

}  // namespace qm::file_tools
