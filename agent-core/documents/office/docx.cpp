/*
 * Turns the main part of a Word document into light Markdown. extract_docx_text reads
 * word/document.xml, refuses document type declarations, and lets walk_xml drive a DocxWalk, which
 * gathers text per paragraph and writes it out when the paragraph ends. Inside a table the
 * paragraphs go to the current cell instead, and the table is written as a whole when its
 * outermost element ends. The result is then cut to the read limit.
 */
#include <fmt/core.h>

#include "agent-core/documents/office/package.h"
#include "agent-core/documents/office/text_util.h"
#include "agent-core/documents/office/xml_walk.h"

namespace qm::documents::office {

namespace {

// Heading level of a paragraph style id, or 0 when it names no heading.
std::uint64_t heading_level(const std::string& style) {
  // Spaces and hyphens are dropped and ASCII letters lowered, so "Heading 2", "heading-2" and
  // "Heading2" all give level 2.
  std::string s;
  for (char c : style) {
    if (c == ' ' || c == '-') continue;
    s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (s == "title") return 1;
  if (s == "subtitle") return 2;
  if (!s.starts_with("heading")) return 0;
  auto n = parse_unsigned(std::string_view(s).substr(7), UINT64_MAX);
  if (!n) return 0;
  // Markdown has six heading levels: "heading9" becomes 6 and "heading0" becomes 1.
  return std::clamp<std::uint64_t>(*n, 1, 6);
}

struct DocxWalk {
  std::string out;
  std::string para;
  std::optional<std::string> style;
  bool list = false;
  std::uint64_t level = 0;
  int text_depth = 0;
  int table_depth = 0;
  int cell_depth = 0;
  std::string cell;
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> rows;
  bool stopped = false;

  // Once out passes the cap, stopped stays set, and extract_docx_text uses it to add the
  // truncation note. The cap is 1,600,000 bytes, which is 400,000 characters of four bytes, so
  // text beyond it would be cut anyway.
  bool stop() {
    if (out.size() > kOutputCapBytes) stopped = true;
    return stopped;
  }

  // Called from both start and empty, so a property counts whether or not its element has content.
  void props(std::string_view name, const pugi::xml_node& n) {
    if (name == "ilvl") {
      auto v = val_attribute(n);
      auto num = v ? parse_unsigned(*v, UINT64_MAX) : std::nullopt;
      level = num.value_or(0);
    } else if (name == "numPr") {
      list = true;
    } else if (name == "pStyle") {
      style = val_attribute(n);
    }
  }

  // A new paragraph resets its style and list state, so nothing carries over from the one before.
  void start(std::string_view name, const pugi::xml_node& n) {
    if (name == "p") {
      para.clear();
      style.reset();
      list = false;
      level = 0;
    } else if (name == "t") {
      ++text_depth;
    } else if (name == "tbl") {
      if (table_depth == 0) {
        rows.clear();
        table_depth = 1;
      } else {
        ++table_depth;
      }
    } else if (name == "tr") {
      // Rows and cells are tracked for the outermost table only. The text of a nested table runs
      // into the outer cell that holds it, its paragraphs joined by spaces.
      if (table_depth == 1) row.clear();
    } else if (name == "tc") {
      if (table_depth == 1) {
        ++cell_depth;
        cell.clear();
      }
    } else {
      props(name, n);
    }
  }

  void empty(std::string_view name, const pugi::xml_node& n) {
    if (name == "br" || name == "cr") para += '\n';
    else if (name == "tab") para += '\t';
    else props(name, n);
  }

  void end(std::string_view name) {
    if (name == "t") {
      if (text_depth > 0) --text_depth;
    } else if (name == "p") {
      std::string text(trim_ws(para));
      if (cell_depth == 0) {
        if (!text.empty()) write_paragraph(text);
      } else if (!text.empty()) {
        if (!cell.empty()) cell += ' ';
        cell += text;
      }
    } else if (name == "tc") {
      if (table_depth == 1 && cell_depth > 0) {
        row.emplace_back(trim_ws(cell));
        --cell_depth;
      }
    } else if (name == "tr") {
      if (table_depth == 1) {
        rows.push_back(std::move(row));
        // A moved-from vector has no guaranteed content, so it is cleared before the next row uses
        // it.
        row.clear();
      }
    } else if (name == "tbl") {
      if (table_depth > 1) {
        --table_depth;
      } else {
        write_table();
        rows.clear();
        table_depth = 0;
      }
    }
  }

  void text(std::string_view t) {
    if (text_depth > 0) para += t;
  }
  void cdata(std::string_view t) {
    if (text_depth > 0) para += t;
  }

  // A heading style wins over list membership. List items indent two spaces per level, up to six
  // levels, so level 2 gives four spaces before the dash.
  void write_paragraph(const std::string& text) {
    std::uint64_t h = style ? heading_level(*style) : 0;
    if (h > 0) {
      out += std::string(h, '#') + " " + text + "\n\n";
    } else if (list) {
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(level, 6); ++i) out += "  ";
      out += "- " + text + "\n";
    } else {
      out += text + "\n\n";
    }
  }

  // The first row serves as the header, and short rows are padded to the widest. Rows {a, b} and
  // {c} give "| a | b |", "| --- | --- |" and "| c |  |".
  void write_table() {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    // A bare pipe would start a new column and a newline would end the row, so the one is escaped
    // and the other becomes a space.
    auto cell_text = [](std::string s) {
      std::string o;
      for (char c : s) {
        if (c == '|') o += "\\|";
        else if (c == '\n') o += ' ';
        else o += c;
      }
      return o;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += "|";
      for (std::size_t c = 0; c < width; ++c) out += " " + (c < rows[i].size() ? cell_text(rows[i][c]) : "") + " |";
      out += "\n";
      if (i == 0) {
        out += "|";
        for (std::size_t c = 0; c < width; ++c) out += " --- |";
        out += "\n";
      }
    }
    out += "\n";
  }
};

}  // namespace

OfficeResult<std::string> extract_docx_text(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  if (!pkg) return std::unexpected(pkg.error());
  auto part = pkg->read_part("word/document.xml");
  if (!part) return std::unexpected(part.error());
  // Checked on the raw text, before the parser sees the part.
  if (has_doctype_text(*part)) return std::unexpected(OfficeError{kDoctypeRefused});
  DocxWalk w;
  if (auto ok = walk_xml(*part, "Failed to parse word/document.xml: ", w); !ok) return std::unexpected(ok.error());
  auto [text, cut] = truncate_to_read_limit(std::move(w.out));
  if (cut || w.stopped) text += "\n\n[truncated: document text exceeds the read limit]";
  if (trim_ws(text).empty()) return std::string("[DOCX] No extractable text found (the document may contain only images).");
  return text;
}

}  // namespace qm::documents::office
