/*
 * Cuts a skill file into front matter and body and reads the front matter line by line, with no
 * YAML library. parse_skill_md finds the two "---" lines, splits the text between them and hands
 * each key at column 0 to read_value. That function looks ahead for lists, blocks and continued
 * text, and moves the shared line index to the last line it used, so the caller's loop resumes
 * right after the value. The helpers pass views into the caller's text; only finished values and
 * the body are copied.
 */
#include "src/skills/skill_md.h"

namespace qm::skills {
namespace {

// A newline at the end adds no empty line: "a\r\nb\n" gives "a" and "b". The views stay valid only
// as long as `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Needed before the next step: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view line) { return trim(line).empty(); }

// A plain value ends before " #" (a comment).
std::string_view strip_comment(std::string_view s) {
  // A "#" inside a word is text: "C# tips" stays whole, while "tips #1" gives "tips".
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) return trim(s.substr(0, i));
  return trim(s);
}

// A scalar as written on one line: quoted forms lose their quotes and escapes; "~", "null" and
// nothing at all are no value.
std::optional<std::string> scalar(std::string_view raw) {
  raw = trim(raw);
  if (raw.size() >= 2 && raw.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      // Whatever follows the closing quote is dropped, such as a comment after the value.
      if (c == '"') return out;
      if (c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '0': out += '\0'; break;
          default: out += e;
        }
        continue;
      }
      out += c;
    }
    return out;  // unclosed: what was read
  }
  if (raw.size() >= 2 && raw.front() == '\'') {
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] == '\'') {
        if (i + 1 < raw.size() && raw[i + 1] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        return out;
      }
      out += raw[i];
    }
    return out;
  }
  raw = strip_comment(raw);
  // Quoted forms have returned by now, so "null" in quotes is text and only the bare word is no
  // value.
  if (raw.empty() || raw == "~" || raw == "null") return std::nullopt;
  return std::string(raw);
}

// "[a, 'b', c]": items split at commas outside quotes.
std::vector<std::string> inline_list(std::string_view raw) {
  std::vector<std::string> out;
  raw = trim(raw);
  // Relies on the caller having seen "[" as the first character; on an empty view this call would
  // be undefined.
  raw.remove_prefix(1);
  auto close = raw.rfind(']');
  if (close != std::string_view::npos) raw = raw.substr(0, close);
  std::size_t start = 0;
  char quote = 0;
  // Runs one step past the last character so that the end closes the last item as a comma does.
  // "a, 'b,c'," gives "a" and "b,c": the empty piece after the last comma has no value and is left
  // out.
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size()) {
      char c = raw[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c != ',') continue;
    }
    if (auto v = scalar(raw.substr(start, i - start))) out.push_back(*v);
    start = i + 1;
  }
  return out;
}

// At most one member is set, and neither for a key with no value. The caller takes the one its key
// needs, so a list given for "name" counts as no name.
struct Value {
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> list;
};

// Reads the value of the key on line `i` (whose text after the colon is `rest`); moves `i` to
// the last line the value used.
Value read_value(const std::vector<std::string_view>& lines, std::size_t& i, std::string_view rest) {
  Value v;
  rest = trim(rest);
  auto more = [&](std::size_t j) { return j < lines.size(); };
  if (rest.empty()) {
    // A block list may follow, at any indent (a key's list items may sit at column 0).
    std::vector<std::string> items;
    // `j` looks ahead while `i` moves only onto accepted items, so a following key stays unread
    // for the caller.
    std::size_t j = i + 1;
    bool any = false;
    while (more(j)) {
      std::string_view t = trim(lines[j]);
      if (t.empty()) {
        ++j;
        continue;
      }
      if (t.size() >= 1 && t[0] == '-' && (t.size() == 1 || t[1] == ' ')) {
        if (auto s = scalar(t.substr(1))) items.push_back(*s);
        any = true;
        i = j;
        ++j;
        continue;
      }
      break;
    }
    // `any` tells an empty list from none: a lone "-" adds no item but still makes the key a list.
    if (any) v.list = std::move(items);
    return v;
  }
  if (rest.front() == '[') {
    v.list = inline_list(rest);
    return v;
  }
  const char style = rest.front();
  if (style == '|' || style == '>') {
    const bool strip = rest.find('-') != std::string_view::npos;
    std::vector<std::string_view> body;
    std::size_t j = i + 1;
    // Not known until the first non-blank line sets it; that much is then cut from each line, and
    // deeper indentation stays in the text.
    std::size_t indent = std::string_view::npos;
    while (more(j)) {
      std::string_view l = lines[j];
      if (!blank(l)) {
        std::size_t ind = indent_of(l);
        if (ind == 0) break;
        if (indent == std::string_view::npos) indent = ind;
        if (ind < indent) break;
        body.push_back(l.substr(indent));
      } else {
        body.push_back({});
      }
      i = j;
      ++j;
    }
    while (!body.empty() && body.back().empty()) body.pop_back();
    std::string out;
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (k > 0) {
        if (style == '|') {
          out += '\n';
        } else if (body[k].empty() || body[k - 1].empty()) {
          // Each blank line gives one newline and the line after it adds nothing: "a", "", "b"
          // folds to "a\nb", while "a", "b" folds to "a b".
          if (body[k].empty()) out += '\n';
        } else {
          out += ' ';
        }
      }
      out += body[k];
    }
    if (!strip && !body.empty()) out += '\n';
    v.text = std::move(out);
    return v;
  }
  v.text = scalar(rest);
  // A plain value may go on over more-indented lines, folded with single blanks.
  if (v.text && style != '"' && style != '\'') {
    while (more(i + 1) && !blank(lines[i + 1]) && indent_of(lines[i + 1]) > 0) {
      ++i;
      *v.text += ' ';
      *v.text += strip_comment(lines[i]);
    }
  }
  return v;
}

}  // namespace

ParsedSkillMd parse_skill_md(std::string_view text) {
  ParsedSkillMd out;
  if (text.substr(0, 3) != "---") {
    out.body = std::string(text);
    return out;
  }
  auto first_nl = text.find('\n');
  if (first_nl == std::string_view::npos) {
    out.body = std::string(text);
    return out;
  }
  // The closing line: the next line that begins with "---".
  std::size_t pos = first_nl + 1;
  std::size_t close = std::string_view::npos;
  // `pos` may equal the size after a final newline; substr then gives an empty view, and would
  // throw only beyond that.
  while (pos <= text.size()) {
    if (text.substr(pos, 3) == "---") {
      close = pos;
      break;
    }
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (close == std::string_view::npos) {
    out.body = std::string(text);
    return out;
  }
  // For "---\na: 1\n---\nB", first_nl is 3 and close is 9, so the five characters "a: 1\n" are
  // taken and the body is "B".
  std::string_view front = text.substr(first_nl + 1, close - first_nl - 1);
  auto after = text.find('\n', close);
  out.body = after == std::string_view::npos ? std::string() : std::string(text.substr(after + 1));

  auto lines = split_lines(front);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Skips nested keys and whatever lines read_value left behind. The blank test comes first
    // because front() needs a non-empty line.
    if (blank(line) || indent_of(line) > 0 || line.front() == '#') continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') continue;  // "a:b" is no key
    Value v = read_value(lines, i, rest);
    // A repeated key overwrites the earlier one, even with no value.
    if (key == "id") out.id = v.text;
    else if (key == "name") out.name = v.text;
    else if (key == "description") out.description = v.text;
    else if (key == "icon") out.icon = v.text;
    else if (key == "required_tools") out.required_tools = v.list;
    else if (key == "disable_user_invocation") out.disable_user_invocation = v.text == "true";
    else if (key == "disable_model_invocation") out.disable_model_invocation = v.text == "true";
  }
  return out;
}

// Refusing a leading "." also rules out "." and "..", so the name joined to a root stays one
// folder directly beneath it.
bool is_valid_skill_dir_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // A NUL would end the name early once it is passed on as a C string.
  if (name.find('\0') != std::string_view::npos) return false;
  // A drive prefix ("C:") would make the name a prefix component on the systems that have them.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  return true;
}

}  // namespace qm::skills
