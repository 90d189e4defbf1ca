#include <curl/curl.h>
#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/ascii.h"
#include "src/web_fetch/extract.h"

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

// The concatenated text below a node, dropped parts left out.
void raw_text(const GumboNode* n, std::string& out) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    out += n->v.text.text;
    return;
  }
  if (n->type != GUMBO_NODE_ELEMENT || skipped(n)) return;
  const GumboVector& c = n->v.element.children;
  for (unsigned i = 0; i < c.length; ++i) raw_text(static_cast<const GumboNode*>(c.data[i]), out);
}

std::string text_of(const GumboNode* n) {
  std::string s;
  raw_text(n, s);
  return collapse(s);
}

class UrlResolver {
 public:
  explicit UrlResolver(const std::string& base) : base_(base) {}
  void rebase(const std::string& href) {
    if (auto r = resolve(href)) base_ = *r;
  }
  std::optional<std::string> resolve(std::string_view href) const {
    std::string h(collapse(href));
    if (h.empty()) return std::nullopt;
    std::string l = text::ascii_lower(h);
    if (l.starts_with("javascript:") || l.starts_with("data:") || l.starts_with("vbscript:")) return std::nullopt;
    CURLU* u = curl_url();
    std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
    if (!base_.empty() && curl_url_set(u, CURLUPART_URL, base_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return h;
    if (curl_url_set(u, CURLUPART_URL, h.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) return h;
    char* out = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) return h;
    std::string r = out;
    curl_free(out);
    return r;
  }

 private:
  std::string base_;
};

// Writes Markdown. Blocks are separated by a blank line, items of a list by a line break;
// inline text gathers in `line_` until its block ends.
class MarkdownWriter {
 public:
  explicit MarkdownWriter(const UrlResolver& urls) : urls_(urls) {}

  std::string finish() {
    end_block();
    return std::move(out_);
  }

  void node(const GumboNode* n) {
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        text(n->v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (!skipped(n)) element(n);
        return;
      default:
        return;
    }
  }

 private:
  void children(const GumboNode* n) {
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) node(static_cast<const GumboNode*>(c.data[i]));
  }

  void text(std::string_view s) {
    for (char c : s) {
      if (is_space(c)) {
        pending_space_ = !line_.empty() && line_.back() != '\n';
      } else {
        if (pending_space_) line_ += ' ';
        pending_space_ = false;
        line_ += c;
      }
    }
  }

  void raw(std::string_view s) {
    if (pending_space_) line_ += ' ';
    pending_space_ = false;
    line_ += s;
  }

  // Inline content rendered on its own, for wrapping (links, emphasis) or table cells.
  std::string inline_of(const GumboNode* n) {
    std::string saved = std::move(line_);
    bool saved_space = pending_space_;
    line_.clear();
    pending_space_ = false;
    children(n);
    std::string inner = std::move(line_);
    line_ = std::move(saved);
    pending_space_ = saved_space;
    while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\n')) inner.pop_back();
    return inner;
  }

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
    std::string t = inline_of(n);
    if (t.empty()) return;
    for (char& c : t)
      if (c == '\n') c = ' ';
    line_ = std::string(static_cast<std::size_t>(level), '#') + " " + t;
    end_block();
  }

  void list(const GumboNode* n, bool ordered) {
    end_block();
    int number = 1;
    if (const char* s = attr(n->v.element, "start")) number = std::max(1, std::atoi(s));
    if (tight_ == 0) gap_next_ = true;
    ++tight_;
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) {
      const auto* item = static_cast<const GumboNode*>(c.data[i]);
      if (item->type != GUMBO_NODE_ELEMENT || skipped(item)) continue;
      if (item->v.element.tag != GUMBO_TAG_LI) {
        node(item);
        continue;
      }
      std::string mark = ordered ? std::to_string(number++) + ". " : "- ";
      const std::size_t saved_indent = indent_;
      indent_ += mark.size();
      marker_ = mark;
      children(item);
      end_block();
      if (!marker_.empty()) marker_.clear();  // an empty item writes nothing
      indent_ = saved_indent;
    }
    --tight_;
    if (tight_ == 0) gap_next_ = true;
  }

  void quote(const GumboNode* n) {
    end_block();
    const std::string saved = quote_;
    const std::size_t saved_indent = indent_;
    quote_ += std::string(indent_, ' ') + "> ";
    gap_next_ = true;
    indent_ = 0;
    const int saved_tight = tight_;
    tight_ = 0;
    children(n);
    end_block();
    quote_ = saved;
    indent_ = saved_indent;
    tight_ = saved_tight;
    gap_next_ = true;
  }

  void pre(const GumboNode* n) {
    end_block();
    std::string code;
    raw_text(n, code);
    while (!code.empty() && code.back() == '\n') code.pop_back();
    if (code.starts_with('\n')) code.erase(0, 1);
    std::string fence = "```";
    while (code.find(fence) != std::string::npos) fence += '`';
    line_ = fence + "\n" + code + "\n" + fence;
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
          std::string v = inline_of(cell);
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
    for (char& c : inner)
      if (c == '\n') c = ' ';
    raw("[" + inner + "](" + *target + ")");
  }

  void code(const GumboNode* n) {
    std::string t;
    raw_text(n, t);
    t = collapse(t);
    if (t.empty()) return;
    std::string tick = t.find('`') != std::string::npos ? "``" : "`";
    raw(tick + t + tick);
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
      case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: return code(n);
      case GUMBO_TAG_IMG: return;
      case GUMBO_TAG_BR:
        line_ += '\n';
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
  std::string out_;
  std::string line_;
  bool pending_space_ = false;
  std::string quote_;    // "> " per open quote
  std::string last_quote_;  // the quote prefix of the block written last
  std::size_t indent_ = 0;  // list nesting, in columns
  std::string marker_;   // the list marker the next block starts with
  int tight_ = 0;        // open lists: blocks inside are not separated by blank lines
  bool gap_next_ = false;  // the next block gets a blank line even inside a list
};

const GumboNode* find_first(const GumboNode* n, bool (*match)(const GumboNode*)) {
  if (n->type != GUMBO_NODE_ELEMENT || skipped(n)) return nullptr;
  if (match(n)) return n;
  const GumboVector& c = n->v.element.children;
  for (unsigned i = 0; i < c.length; ++i)
    if (const GumboNode* f = find_first(static_cast<const GumboNode*>(c.data[i]), match)) return f;
  return nullptr;
}

// The element whose own paragraphs hold the most text.
void densest(const GumboNode* n, const GumboNode*& best, std::size_t& best_score) {
  if (n->type != GUMBO_NODE_ELEMENT || skipped(n)) return;
  std::size_t score = 0;
  const GumboVector& c = n->v.element.children;
  for (unsigned i = 0; i < c.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(c.data[i]);
    if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_P && !skipped(k)) score += text_of(k).size();
  }
  if (score > best_score) {
    best = n;
    best_score = score;
  }
  for (unsigned i = 0; i < c.length; ++i) densest(static_cast<const GumboNode*>(c.data[i]), best, best_score);
}

struct Meta {
  const GumboNode* head = nullptr;
  const GumboNode* body = nullptr;
};

void walk_meta(const GumboNode* n, ExtractedPage& page, UrlResolver& urls, std::optional<std::string>& icon) {
  if (n->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = n->v.element;
  // The head carries the metadata; other dropped parts (navigation, hidden blocks) say nothing
  // about the page.
  if (e.tag != GUMBO_TAG_HEAD && skipped(n)) return;
  switch (e.tag) {
    case GUMBO_TAG_TITLE:
      if (page.title.empty()) page.title = text_of(n);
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
      if (std::string t = text_of(n); !t.empty()) page.headings.push_back(std::move(t));
      return;
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
      return;
    default:
      break;
  }
  for (unsigned i = 0; i < e.children.length; ++i)
    walk_meta(static_cast<const GumboNode*>(e.children.data[i]), page, urls, icon);
}

bool is_article(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_ARTICLE; }
bool is_main(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_MAIN; }
bool is_role_main(const GumboNode* n) {
  const char* r = attr(n->v.element, "role");
  return r && text::ascii_lower(r) == "main";
}
bool is_body(const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_BODY; }

}  // namespace

ExtractedPage extract_html(std::string_view html, const std::string& page_url) {
  ExtractedPage page;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // only the tree is wanted
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> guard(
      out, [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  UrlResolver urls(page_url);
  std::optional<std::string> icon;
  walk_meta(out->root, page, urls, icon);
  page.favicon_url = urls.resolve(icon.value_or("/favicon.ico"));

  const GumboNode* main = find_first(out->root, is_article);
  if (!main) main = find_first(out->root, is_main);
  if (!main) main = find_first(out->root, is_role_main);
  if (!main) {
    std::size_t score = 0;
    densest(out->root, main, score);
    // A lone short paragraph is no article: the body then says more.
    if (score < 140) main = nullptr;
  }
  if (!main) main = find_first(out->root, is_body);
  if (!main) main = out->root;
  MarkdownWriter w(urls);
  w.node(main);
  page.text = w.finish();
  return page;
}

}  // namespace qm::web_fetch
