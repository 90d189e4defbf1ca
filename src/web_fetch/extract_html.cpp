#include <curl/curl.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/ascii.h"
#include "src/web_fetch/extract.h"
#include "src/web_fetch/html_parse.h"
#include "src/web_fetch/nesting_bound.h"

namespace qm::web_fetch {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of white space as one blank, trimmed at both ends.
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (is_space(c)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

const char* attr(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? a->value : nullptr;
}

// Elements that carry no reading text: navigation, scripts, forms and embedded things.
bool is_dropped_tag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON: case GUMBO_TAG_INPUT: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_SVG:
    case GUMBO_TAG_CANVAS: case GUMBO_TAG_HEAD: case GUMBO_TAG_MENU:
      return true;
    default:
      return false;
  }
}

bool is_hidden(const GumboElement& e) {
  if (gumbo_get_attribute(&e.attributes, "hidden")) return true;
  if (const char* v = attr(e, "aria-hidden"); v && text::ascii_lower(v) == "true") return true;
  if (const char* role = attr(e, "role"); role && (text::ascii_lower(role) == "navigation" || text::ascii_lower(role) == "banner")) return true;
  if (const char* style = attr(e, "style")) {
    std::string s;
    for (char c : text::ascii_lower(style))
      if (!is_space(c)) s += c;
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return true;
  }
  return false;
}

bool skipped(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT && (is_dropped_tag(n->v.element.tag) || is_hidden(n->v.element));
}

// The walks below check the caller's token every so many nodes, so that a page too large to
// convert in time ends with the fetch's time limit instead of holding its turn.
class Walk {
 public:
  explicit Walk(const rt::CancellationToken& cancel) : cancel_(cancel) {}
  void step() {
    if ((++steps_ & 1023u) == 0 && cancel_.is_cancelled()) throw ExtractionStopped{};
  }
  void check() const {
    if (cancel_.is_cancelled()) throw ExtractionStopped{};
  }

 private:
  const rt::CancellationToken& cancel_;
  unsigned steps_ = 0;
};

enum class Visit { Descend, Skip, Stop };

// Every node below and including `root` in document order, without recursion: the tree may be
// deeper than a thread's stack allows.
template <class F>
void preorder(const GumboNode* root, Walk& walk, F&& visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    walk.step();
    const Visit v = visit(n);
    if (v == Visit::Stop) return;
    if (v == Visit::Skip || (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)) continue;
    const GumboVector& c = n->v.element.children;
    for (unsigned i = c.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(c.data[i]));
  }
}

// The concatenated text below a node, dropped parts left out.
void raw_text(const GumboNode* root, std::string& out, Walk& walk) {
  preorder(root, walk, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
      return Visit::Skip;
    }
    return n->type == GUMBO_NODE_ELEMENT && !skipped(n) ? Visit::Descend : Visit::Skip;
  });
}

std::string text_of(const GumboNode* n, Walk& walk) {
  std::string s;
  raw_text(n, s, walk);
  return collapse(s);
}

// A line broken with hard breaks as one line (headings, link texts and cells hold one).
std::string one_line(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') {
      out += s[i];
      continue;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += ' ';
  }
  return out;
}

// The class tokens of an element that name a code language: "language-x" or "lang-x", and on
// a highlighting wrapper "highlight-source-x".
std::string code_language(const GumboNode* n) {
  if (!n || n->type != GUMBO_NODE_ELEMENT) return {};
  const char* cls = attr(n->v.element, "class");
  if (!cls) return {};
  std::string_view c = cls;
  while (!c.empty()) {
    while (!c.empty() && is_space(c.front())) c.remove_prefix(1);
    std::size_t end = 0;
    while (end < c.size() && !is_space(c[end])) ++end;
    std::string_view token = c.substr(0, end);
    c.remove_prefix(end);
    for (std::string_view prefix : {"language-", "lang-", "highlight-source-"}) {
      if (!token.starts_with(prefix) || token.size() == prefix.size()) continue;
      std::string lang(token.substr(prefix.size()));
      if (lang.find('`') == std::string::npos) return lang;
    }
  }
  return {};
}

// A link or image destination as Markdown reads it: unbalanced parentheses would end it early.
std::string destination(std::string_view url) {
  int open = 0;
  bool balanced = true;
  for (char c : url) {
    if (c == '(') ++open;
    if (c == ')' && --open < 0) balanced = false;
  }
  if (balanced && open == 0) return std::string(url);
  std::string out;
  for (char c : url) {
    if (c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// ` "title"` for a title attribute, or "".
std::string title_part(const GumboElement& e) {
  const char* t = attr(e, "title");
  if (!t) return {};
  std::string v = collapse(t);
  if (v.empty()) return {};
  std::string out = " \"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class UrlResolver {
 public:
  explicit UrlResolver(const std::string& base) { set_base(base); }
  void rebase(const std::string& href) {
    if (auto r = resolve(href)) set_base(*r);
  }
  std::optional<std::string> resolve(std::string_view href) const {
    std::string h(collapse(href));
    if (h.empty()) return std::nullopt;
    std::string scheme = text::ascii_lower(std::string_view(h).substr(0, 11));
    if (scheme.starts_with("javascript:") || scheme.starts_with("data:") || scheme.starts_with("vbscript:"))
      return std::nullopt;
    // The base is parsed once; each link starts from a copy of it.
    Handle u(base_ ? curl_url_dup(base_.get()) : curl_url(), curl_url_cleanup);
    if (!u) return h;
    if (curl_url_set(u.get(), CURLUPART_URL, h.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) return h;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) return h;
    std::string r = out;
    curl_free(out);
    return r;
  }

 private:
  using Handle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

  void set_base(const std::string& base) {
    Handle u(curl_url(), curl_url_cleanup);
    if (base.empty() || !u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      u.reset();
    base_ = std::move(u);
  }

  Handle base_{nullptr, curl_url_cleanup};
};

// Writes Markdown. Blocks are separated by a blank line, items of a list by a line break;
// inline text gathers in `line_` until its block ends.
class MarkdownWriter {
 public:
  MarkdownWriter(const UrlResolver& urls, Walk& walk) : urls_(urls), walk_(walk) {}

  std::string finish() {
    end_block();
    return std::move(out_);
  }

  void node(const GumboNode* n) {
    walk_.step();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        text(n->v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (skipped(n)) return;
        if (depth_ >= kMaxWalkDepth) {
          // Deeper than any reading layout goes: the words, without the structure.
          std::string words;
          raw_text(n, words, walk_);
          text(words);
          return;
        }
        ++depth_;
        element(n);
        --depth_;
        return;
      default:
        return;
    }
  }

 private:
  // The parser's tree is bounded before the walk (nesting_bound), with room for the elements
  // it adds itself; this holds whatever slips past that bound.
  static constexpr int kMaxWalkDepth = static_cast<int>(kMaxElementDepth) + 32;
  // Lists and quotes deeper than this go on at the same indent: every line of a block repeats
  // its prefix, so deep nesting would multiply the text.
  static constexpr int kMaxBlockNesting = 16;

  void children(const GumboNode* n) {
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) node(static_cast<const GumboNode*>(c.data[i]));
  }

  bool at_line_start() const { return line_.empty() ? !mid_line_ : line_.back() == '\n'; }

  static bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
  }

  // Text of the page as Markdown text: the characters that Markdown reads as marks are escaped
  // (everywhere: backslash, "*", "`", "[", "]" and "_" that may start or end emphasis; at the
  // start of a line: what would begin a heading, quote, list, rule or fence).
  void text(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (is_space(c)) {
        pending_space_ = line_.empty() ? mid_line_ : line_.back() != '\n';
        continue;
      }
      if (pending_space_) line_ += ' ';
      pending_space_ = false;
      if (at_line_start()) i = line_start(s, i);
      if (i >= s.size()) break;
      const char d = s[i];
      if (d == '\\' || d == '*' || d == '`' || d == '[' || d == ']') {
        line_ += '\\';
      } else if (d == '_') {
        // Inside a word ("snake_case") an underscore never makes emphasis.
        const bool inside = !line_.empty() && is_word_byte(line_.back()) && i + 1 < s.size() && is_word_byte(s[i + 1]);
        if (!inside) line_ += '\\';
      }
      line_ += d;
    }
  }

  // Escapes what would make a line of text a block mark; returns the index of the character
  // still to be written.
  std::size_t line_start(std::string_view s, std::size_t i) {
    const std::string_view rest = s.substr(i);
    auto followed_by_blank = [&](std::size_t k) { return k >= rest.size() || rest[k] == ' ' || rest[k] == '\t'; };
    const char c = rest[0];
    if (c == '#') {
      std::size_t k = 0;
      while (k < rest.size() && rest[k] == '#') ++k;
      if (k <= 6 && followed_by_blank(k)) line_ += '\\';
    } else if (c == '>' || c == '=' || (c == '-' && (followed_by_blank(1) || rest.substr(1, 1) == "-")) ||
               (c == '+' && followed_by_blank(1)) || rest.starts_with("~~~")) {
      line_ += '\\';
    } else if (c >= '0' && c <= '9') {
      std::size_t k = 0;
      while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
      if (k <= 9 && k < rest.size() && (rest[k] == '.' || rest[k] == ')') && followed_by_blank(k + 1)) {
        line_ += rest.substr(0, k);
        line_ += '\\';
        return i + k;
      }
    }
    return i;
  }

  void raw(std::string_view s) {
    if (pending_space_) line_ += ' ';
    pending_space_ = false;
    line_ += s;
  }

  // Inline content rendered on its own, for wrapping (links, emphasis) or table cells;
  // `mid_line` when it does not start a line of the output.
  std::string inline_of(const GumboNode* n, bool mid_line) {
    std::string saved = std::move(line_);
    const bool saved_space = pending_space_;
    const bool saved_mid = mid_line_;
    mid_line_ = mid_line;
    line_.clear();
    pending_space_ = false;
    children(n);
    std::string inner = std::move(line_);
    line_ = std::move(saved);
    pending_space_ = saved_space;
    mid_line_ = saved_mid;
    while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\n')) inner.pop_back();
    return inner;
  }
  std::string inline_of(const GumboNode* n) { return inline_of(n, !at_line_start() || pending_space_); }

  std::string line_prefix() const {
    std::string p = quote_;
    p.append(indent_, ' ');
    return p;
  }

  // Ends the gathered inline text as one block.
  void end_block() {
    while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\n')) line_.pop_back();
    std::size_t start = 0;
    while (start < line_.size() && line_[start] == '\n') ++start;
    pending_space_ = false;
    if (start >= line_.size()) {
      line_.clear();
      return;
    }
    write_block(std::string_view(line_).substr(start));
    line_.clear();
  }

  void write_block(std::string_view body) {
    if (!out_.empty()) {
      if (tight_ > 0 && !gap_next_) {
        out_ += '\n';
      } else {
        // The blank line between two blocks of one quote stays inside the quote.
        std::size_t common = 0;
        while (common < quote_.size() && common < last_quote_.size() && quote_[common] == last_quote_[common]) ++common;
        std::string q = quote_.substr(0, common);
        while (!q.empty() && q.back() == ' ') q.pop_back();
        out_ += '\n';
        out_ += q;
        out_ += '\n';
      }
    }
    gap_next_ = false;
    last_quote_ = quote_;
    std::string first = quote_;
    first.append(indent_ - (marker_.empty() ? 0 : std::min(indent_, marker_.size())), ' ');
    if (!marker_.empty()) first += marker_;
    marker_.clear();
    out_ += first;
    const std::string cont = line_prefix();
    for (char c : body) {
      out_ += c;
      if (c == '\n') out_ += cont;
    }
  }

  void heading(const GumboNode* n, int level) {
    end_block();
    std::string t = one_line(inline_of(n, true));
    if (t.empty()) return;
    line_ = std::string(static_cast<std::size_t>(level), '#') + " " + t;
    end_block();
  }

  void list(const GumboNode* n, bool ordered) {
    end_block();
    int number = 1;
    if (const char* s = attr(n->v.element, "start")) number = std::max(1, std::atoi(s));
    if (tight_ == 0) gap_next_ = true;
    ++tight_;
    const bool indent = nesting_ < kMaxBlockNesting;
    ++nesting_;
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* item = static_cast<const GumboNode*>(c.data[i]);
      if (item->type == GUMBO_NODE_ELEMENT && skipped(item)) continue;
      // Text straight inside a list (as where items were left out below the nesting bound)
      // is read at the list's indent.
      if (item->type != GUMBO_NODE_ELEMENT || item->v.element.tag != GUMBO_TAG_LI) {
        node(item);
        continue;
      }
      std::string mark = ordered ? std::to_string(number++) + ". " : "- ";
      const std::size_t saved_indent = indent_;
      if (indent) indent_ += mark.size();
      marker_ = mark;
      children(item);
      end_block();
      if (!marker_.empty()) marker_.clear();  // an empty item writes nothing
      indent_ = saved_indent;
    }
    --nesting_;
    --tight_;
    if (tight_ == 0) gap_next_ = true;
  }

  void quote(const GumboNode* n) {
    end_block();
    const std::string saved = quote_;
    const std::size_t saved_indent = indent_;
    if (nesting_ < kMaxBlockNesting) quote_ += std::string(indent_, ' ') + "> ";
    ++nesting_;
    gap_next_ = true;
    indent_ = 0;
    const int saved_tight = tight_;
    tight_ = 0;
    children(n);
    end_block();
    --nesting_;
    quote_ = saved;
    indent_ = saved_indent;
    tight_ = saved_tight;
    gap_next_ = true;
  }

  void pre(const GumboNode* n) {
    end_block();
    std::string code;
    raw_text(n, code, walk_);
    while (!code.empty() && code.back() == '\n') code.pop_back();
    if (code.starts_with('\n')) code.erase(0, 1);
    // The language as highlighters mark it: on the <pre>, its <code>, or a wrapper around both.
    std::string lang = code_language(n);
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; lang.empty() && i < c.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(c.data[i]);
      if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_CODE) lang = code_language(k);
    }
    if (lang.empty()) lang = code_language(n->parent);
    std::string fence = "```";
    while (code.find(fence) != std::string::npos) fence += '`';
    line_ = fence + lang + "\n" + code + "\n" + fence;
    // Written as it is: no blank collapsing inside.
    write_block(line_);
    line_.clear();
  }

  void table(const GumboNode* n) {
    end_block();
    std::vector<std::vector<std::string>> rows;
    collect_rows(n, rows);
    if (rows.empty()) return;
    std::size_t cols = 0;
    for (const auto& r : rows) cols = std::max(cols, r.size());
    if (cols == 0) return;
    std::string t;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      t += '|';
      for (std::size_t c = 0; c < cols; ++c) t += " " + (c < rows[r].size() ? rows[r][c] : std::string()) + " |";
      if (r == 0) {
        t += "\n|";
        for (std::size_t c = 0; c < cols; ++c) t += " --- |";
      }
      if (r + 1 < rows.size()) t += '\n';
    }
    write_block(t);
  }

  void collect_rows(const GumboNode* n, std::vector<std::vector<std::string>>& rows) {
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(c.data[i]);
      if (k->type != GUMBO_NODE_ELEMENT || skipped(k)) continue;
      GumboTag t = k->v.element.tag;
      if (t == GUMBO_TAG_TR) {
        std::vector<std::string> cells;
        const GumboVector& cc = k->v.element.children;
        for (unsigned j = 0; j < cc.length; ++j) {
          const auto* cell = static_cast<const GumboNode*>(cc.data[j]);
          if (cell->type != GUMBO_NODE_ELEMENT || skipped(cell)) continue;
          if (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH) continue;
          std::string v = inline_of(cell, true);
          std::string esc;
          for (char ch : v) {
            if (ch == '\n') esc += ' ';
            else if (ch == '|') esc += "\\|";
            else esc += ch;
          }
          cells.push_back(collapse(esc));
        }
        rows.push_back(std::move(cells));
      } else if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) {
        collect_rows(k, rows);
      }
    }
  }

  void wrap(const GumboNode* n, std::string_view mark) {
    std::string inner = inline_of(n);
    if (inner.empty()) return;
    raw(std::string(mark) + inner + std::string(mark));
  }

  void link(const GumboNode* n) {
    std::string inner = inline_of(n);
    const char* href = attr(n->v.element, "href");
    auto target = href ? urls_.resolve(href) : std::nullopt;
    if (inner.empty()) return;
    if (!target || target->starts_with('#')) {
      raw(inner);
      return;
    }
    raw("[" + one_line(std::move(inner)) + "](" + destination(*target) + title_part(n->v.element) + ")");
  }

  // ![alt](src "title"); an image without a usable address (none, or inline data) leaves its
  // alternative text as words.
  void image(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    const char* alt_attr = attr(e, "alt");
    std::string alt = alt_attr ? collapse(alt_attr) : std::string();
    const char* src = attr(e, "src");
    auto target = src ? urls_.resolve(src) : std::nullopt;
    if (!target) {
      if (!alt.empty()) text(alt);
      return;
    }
    std::string label;
    for (char c : alt) {
      if (c == '[' || c == ']' || c == '\\') label += '\\';
      label += c;
    }
    raw("![" + label + "](" + destination(*target) + title_part(e) + ")");
  }

  void code(const GumboNode* n) {
    std::string t;
    raw_text(n, t, walk_);
    t = collapse(t);
    if (t.empty()) return;
    std::string tick = "`";
    while (t.find(tick) != std::string::npos) tick += '`';
    // A code span that starts or ends with a backtick needs a blank inside its ticks.
    const bool pad = t.front() == '`' || t.back() == '`';
    raw(tick + (pad ? " " : "") + t + (pad ? " " : "") + tick);
  }

  void element(const GumboNode* n) {
    switch (n->v.element.tag) {
      case GUMBO_TAG_H1: return heading(n, 1);
      case GUMBO_TAG_H2: return heading(n, 2);
      case GUMBO_TAG_H3: return heading(n, 3);
      case GUMBO_TAG_H4: return heading(n, 4);
      case GUMBO_TAG_H5: return heading(n, 5);
      case GUMBO_TAG_H6: return heading(n, 6);
      case GUMBO_TAG_UL: return list(n, false);
      case GUMBO_TAG_OL: return list(n, true);
      case GUMBO_TAG_BLOCKQUOTE: return quote(n);
      case GUMBO_TAG_PRE: return pre(n);
      case GUMBO_TAG_TABLE: return table(n);
      case GUMBO_TAG_A: return link(n);
      case GUMBO_TAG_STRONG: case GUMBO_TAG_B: return wrap(n, "**");
      case GUMBO_TAG_EM: case GUMBO_TAG_I: return wrap(n, "*");
      case GUMBO_TAG_DEL: case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: return wrap(n, "~~");
      case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: return code(n);
      case GUMBO_TAG_IMG: return image(n);
      case GUMBO_TAG_BR:
        // A hard break: two blanks before the line end. A break before any text breaks nothing.
        if (!line_.empty()) line_ += "  \n";
        pending_space_ = false;
        return;
      case GUMBO_TAG_HR:
        end_block();
        line_ = "---";
        end_block();
        return;
      case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN: case GUMBO_TAG_HEADER: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
      case GUMBO_TAG_LI: case GUMBO_TAG_CAPTION:
        end_block();
        children(n);
        end_block();
        return;
      default:
        children(n);
        return;
    }
  }

  const UrlResolver& urls_;
  Walk& walk_;
  int depth_ = 0;
  int nesting_ = 0;  // open lists and quotes
  std::string out_;
  std::string line_;
  bool pending_space_ = false;
  bool mid_line_ = false;  // the gathered text continues a line begun outside it
  std::string quote_;    // "> " per open quote
  std::string last_quote_;  // the quote prefix of the block written last
  std::size_t indent_ = 0;  // list nesting, in columns
  std::string marker_;   // the list marker the next block starts with
  int tight_ = 0;        // open lists: blocks inside are not separated by blank lines
  bool gap_next_ = false;  // the next block gets a blank line even inside a list
};

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT; }

const GumboNode* find_first(const GumboNode* root, bool (*match)(const GumboNode*), Walk& walk) {
  const GumboNode* found = nullptr;
  preorder(root, walk, [&](const GumboNode* n) {
    if (!is_element(n) || skipped(n)) return Visit::Skip;
    if (!match(n)) return Visit::Descend;
    found = n;
    return Visit::Stop;
  });
  return found;
}

// The element whose own paragraphs hold the most text (the first of equals).
const GumboNode* densest(const GumboNode* root, std::size_t& best_score, Walk& walk) {
  const GumboNode* best = nullptr;
  preorder(root, walk, [&](const GumboNode* n) {
    if (!is_element(n) || skipped(n)) return Visit::Skip;
    std::size_t score = 0;
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(c.data[i]);
      if (is_element(k) && k->v.element.tag == GUMBO_TAG_P && !skipped(k)) score += text_of(k, walk).size();
    }
    if (score > best_score) {
      best = n;
      best_score = score;
    }
    return Visit::Descend;
  });
  return best;
}

void walk_meta(const GumboNode* root, ExtractedPage& page, UrlResolver& urls, std::optional<std::string>& icon,
               Walk& walk) {
  preorder(root, walk, [&](const GumboNode* n) {
    if (!is_element(n)) return Visit::Skip;
    const GumboElement& e = n->v.element;
    // The head carries the metadata; other dropped parts (navigation, hidden blocks) say
    // nothing about the page.
    if (e.tag != GUMBO_TAG_HEAD && skipped(n)) return Visit::Skip;
    switch (e.tag) {
      case GUMBO_TAG_TITLE:
        if (page.title.empty()) page.title = text_of(n, walk);
        break;
      case GUMBO_TAG_BASE:
        if (const char* h = attr(e, "href")) urls.rebase(h);
        break;
      case GUMBO_TAG_META: {
        const char* name = attr(e, "name");
        if (!name) name = attr(e, "property");
        const char* content = attr(e, "content");
        if (name && content) {
          std::string k = text::ascii_lower(name);
          std::string v = collapse(content);
          if ((k == "description" || k == "og:description") && !page.description && !v.empty()) page.description = v;
          if (k == "keywords" && !page.keywords && !v.empty()) page.keywords = v;
        }
        break;
      }
      case GUMBO_TAG_LINK: {
        const char* rel = attr(e, "rel");
        const char* href = attr(e, "href");
        if (rel && href && !icon) {
          std::string r = " " + text::ascii_lower(rel) + " ";
          if (r.find(" icon ") != std::string::npos) icon = href;
        }
        break;
      }
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
        if (std::string t = text_of(n, walk); !t.empty()) page.headings.push_back(std::move(t));
        return Visit::Skip;
      case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
        return Visit::Skip;
      default:
        break;
    }
    return Visit::Descend;
  });
}

bool is_article(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_ARTICLE; }
bool is_main(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_MAIN; }
bool is_role_main(const GumboNode* n) {
  const char* r = attr(n->v.element, "role");
  return r && text::ascii_lower(r) == "main";
}
bool is_body(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_BODY; }

}  // namespace

ExtractedPage extract_html(std::string_view html, const std::string& page_url, const rt::CancellationToken& cancel) {
  Walk walk(cancel);
  // Nesting is bounded before the parser sees the page: its tree building costs time quadratic
  // in the depth. Bounding and parsing both end part way when the token fires.
  const std::optional<std::string> bounded = bound_nesting(html, cancel);
  const std::string_view input = bounded ? std::string_view(*bounded) : html;
  ExtractedPage page;
  const ParsedHtml parsed(input, cancel);
  const GumboNode* root = parsed.root();
  UrlResolver urls(page_url);
  std::optional<std::string> icon;
  walk_meta(root, page, urls, icon, walk);
  page.favicon_url = urls.resolve(icon.value_or("/favicon.ico"));

  const GumboNode* main = find_first(root, is_article, walk);
  if (!main) main = find_first(root, is_main, walk);
  if (!main) main = find_first(root, is_role_main, walk);
  if (!main) {
    std::size_t score = 0;
    main = densest(root, score, walk);
    // A lone short paragraph is no article: the body then says more.
    if (score < 140) main = nullptr;
  }
  if (!main) main = find_first(root, is_body, walk);
  if (!main) main = root;
  MarkdownWriter w(urls, walk);
  w.node(main);
  page.text = w.finish();
  return page;
}

}  // namespace qm::web_fetch
