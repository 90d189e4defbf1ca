#include "src/web_fetch/nesting_bound.h"

#include <gumbo.h>

#include <array>
#include <vector>

#include "src/web_fetch/extract.h"

namespace qm::web_fetch {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool one_of(GumboTag t, std::initializer_list<GumboTag> set) {
  for (GumboTag s : set)
    if (s == t) return true;
  return false;
}

// A set of tags as a table: the predicates below run for every element of the stack that an
// end tag searches through, so each is one look-up.
using TagSet = std::array<bool, GUMBO_TAG_LAST + 1>;
TagSet tag_set(std::initializer_list<GumboTag> tags) {
  TagSet set{};
  for (GumboTag t : tags) set[static_cast<std::size_t>(t)] = true;
  return set;
}
bool in(const TagSet& set, GumboTag t) { return set[static_cast<std::size_t>(t)]; }

// Parts of a table, which a parser ignores (start and end tags alike) where no table is open.
bool is_table_part(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH,
                    GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_COL});
  return in(set, t);
}

// Formatting elements: a parser keeps them in its list of active formatting elements until
// their own end tag (or the end of the table cell they opened in), however the blocks around
// them close, and opens them anew in every block that follows.
constexpr std::array<GumboTag, 14> kFormatting = {GUMBO_TAG_A,      GUMBO_TAG_B,     GUMBO_TAG_BIG,   GUMBO_TAG_CODE,
                                                  GUMBO_TAG_EM,     GUMBO_TAG_FONT,  GUMBO_TAG_I,     GUMBO_TAG_NOBR,
                                                  GUMBO_TAG_S,      GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                                                  GUMBO_TAG_TT,     GUMBO_TAG_U};
int formatting_index(GumboTag t) {
  static const auto index = [] {
    std::array<int, GUMBO_TAG_LAST + 1> ix;
    ix.fill(-1);
    for (std::size_t i = 0; i < kFormatting.size(); ++i) ix[static_cast<std::size_t>(kFormatting[i])] = static_cast<int>(i);
    return ix;
  }();
  return index[static_cast<std::size_t>(t)];
}

constexpr int kMaxActiveFormatting = 12;

// Elements that open a new section of that list, which their end discards.
bool is_marker(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT,
                    GUMBO_TAG_MARQUEE, GUMBO_TAG_TEMPLATE});
  return in(set, t);
}

bool is_void(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_HR,
                    GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE,
                    GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_KEYGEN, GUMBO_TAG_FRAME, GUMBO_TAG_BASEFONT,
                    GUMBO_TAG_BGSOUND, GUMBO_TAG_IMAGE});
  return in(set, t);
}

// Elements whose content the tokenizer reads as plain text up to their own end tag.
bool is_raw_text(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_XMP,
                    GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT});
  return in(set, t);
}

// Start tags before which an open paragraph ends.
bool closes_paragraph(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                    GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL,
                    GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_FORM,
                    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
                    GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV,
                    GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE,
                    GUMBO_TAG_UL, GUMBO_TAG_LI, GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LISTING});
  return in(set, t);
}

// The parser's special elements, which the implied closes and most end tags do not pass.
bool is_special(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
                    GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_BUTTON, GUMBO_TAG_CAPTION, GUMBO_TAG_COL,
                    GUMBO_TAG_COLGROUP, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET, GUMBO_TAG_HEAD,
                    GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME, GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN,
                    GUMBO_TAG_LINK, GUMBO_TAG_MARQUEE, GUMBO_TAG_META, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
                    GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT, GUMBO_TAG_PARAM, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_SCRIPT,
                    GUMBO_TAG_SELECT, GUMBO_TAG_SOURCE, GUMBO_TAG_STYLE, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                    GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD,
                    GUMBO_TAG_TITLE, GUMBO_TAG_TR, GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_XMP, GUMBO_TAG_MI,
                    GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML,
                    GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_SVG, GUMBO_TAG_MATH});
  return in(set, t) || closes_paragraph(t);
}

// The boundaries of the parser's default scope, which no implied close or end tag passes.
bool is_scope_boundary(GumboTag t) {
  static const TagSet set = tag_set({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_APPLET,
                    GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SELECT, GUMBO_TAG_SVG,
                    GUMBO_TAG_MATH});
  return in(set, t);
}

bool is_table_boundary(GumboTag t) { return one_of(t, {GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE}); }

// Where the search for the element an end tag closes gives up (the end tag is then ignored):
// the parser's scope boundaries for that end tag, and for the end tags it closes only when the
// element is the nearest one of its kind, any element of the special kind.
bool stops_search(GumboTag end, GumboTag open) {
  if (one_of(end, {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR, GUMBO_TAG_TD,
                   GUMBO_TAG_TH, GUMBO_TAG_CAPTION}))
    return is_table_boundary(open);
  if (end == GUMBO_TAG_SELECT) return !one_of(open, {GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP});
  if (is_scope_boundary(open)) return true;
  if (end == GUMBO_TAG_LI) return one_of(open, {GUMBO_TAG_OL, GUMBO_TAG_UL});
  if (end == GUMBO_TAG_P) return open == GUMBO_TAG_BUTTON;
  if (closes_paragraph(end) || one_of(end, {GUMBO_TAG_BUTTON, GUMBO_TAG_BODY, GUMBO_TAG_HTML})) return false;
  // Every other end tag (inline elements, unknown names) passes no special element.
  return is_special(open);
}

struct Open {
  GumboTag tag;
  std::string_view name;  // for tags the parser does not know by name
};

class Bounder {
 public:
  Bounder(std::string_view html, const rt::CancellationToken& cancel, std::size_t max_depth)
      : html_(html), cancel_(cancel), max_(max_depth) {}

  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < html_.size()) {
      const std::size_t lt = html_.find('<', i);
      if (lt == std::string_view::npos || lt + 1 >= html_.size()) break;
      if ((++tags_ & 4095u) == 0 && cancel_.is_cancelled()) throw ExtractionStopped{};
      const char c = html_[lt + 1];
      if (c == '!' || c == '?') {
        i = skip_markup_declaration(lt);
      } else if (c == '/' && lt + 2 < html_.size() && is_alpha(html_[lt + 2])) {
        i = end_tag(lt);
      } else if (is_alpha(c)) {
        i = start_tag(lt);
      } else {
        i = lt + 1;
      }
    }
    if (!changed_) return std::nullopt;
    out_.append(html_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::size_t name_end(std::size_t from) const {
    while (from < html_.size() && !is_blank(html_[from]) && html_[from] != '/' && html_[from] != '>') ++from;
    return from;
  }

  // The index just past the '>' that ends the tag whose attributes start at `from`; quotes
  // count only around an attribute value, as the tokenizer reads them.
  std::size_t tag_end(std::size_t from) const {
    std::size_t i = from;
    while (i < html_.size()) {
      const char ch = html_[i];
      if (ch == '>') return i + 1;
      if (ch == '=') {
        ++i;
        while (i < html_.size() && is_blank(html_[i])) ++i;
        if (i < html_.size() && (html_[i] == '"' || html_[i] == '\'')) {
          const std::size_t close = html_.find(html_[i], i + 1);
          if (close == std::string_view::npos) return html_.size();
          i = close + 1;
        }
        continue;
      }
      ++i;
    }
    return html_.size();
  }

  std::size_t skip_markup_declaration(std::size_t lt) const {
    if (html_.substr(lt, 4) == "<!--") {
      const std::size_t end = html_.find("-->", lt + 4);
      return end == std::string_view::npos ? html_.size() : end + 3;
    }
    const std::size_t end = html_.find('>', lt);
    return end == std::string_view::npos ? html_.size() : end + 1;
  }

  // Leaves out html_[from, to), putting a blank in its place where a block's tag stood so
  // that the words on either side stay apart.
  void drop(std::size_t from, std::size_t to, GumboTag t) {
    out_.append(html_.substr(copied_, from - copied_));
    static const TagSet phrasing = tag_set({GUMBO_TAG_A, GUMBO_TAG_ABBR, GUMBO_TAG_B, GUMBO_TAG_BDI, GUMBO_TAG_BDO, GUMBO_TAG_CITE,
                    GUMBO_TAG_CODE, GUMBO_TAG_DATA, GUMBO_TAG_DFN, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
                    GUMBO_TAG_KBD, GUMBO_TAG_MARK, GUMBO_TAG_Q, GUMBO_TAG_S, GUMBO_TAG_SAMP, GUMBO_TAG_SMALL,
                    GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TIME, GUMBO_TAG_U,
                    GUMBO_TAG_VAR, GUMBO_TAG_DEL, GUMBO_TAG_INS, GUMBO_TAG_NOBR, GUMBO_TAG_BIG, GUMBO_TAG_TT,
                    GUMBO_TAG_STRIKE});
    if (!in(phrasing, t))
      out_ += ' ';
    copied_ = to;
    changed_ = true;
  }

  bool top_is(std::initializer_list<GumboTag> set) const { return !stack_.empty() && one_of(stack_.back().tag, set); }
  void pop() {
    const GumboTag t = stack_.back().tag;
    if (one_of(t, {GUMBO_TAG_SVG, GUMBO_TAG_MATH})) --foreign_;
    if (t == GUMBO_TAG_TABLE) --tables_;
    if (is_marker(t) && !markers_.empty()) {
      active_ = markers_.back();
      markers_.pop_back();
    }
    stack_.pop_back();
  }

  // Closes the innermost open element of `targets` and everything opened inside it, unless an
  // element that `stop` holds for comes first.
  template <class Stop>
  void close_nearest(std::initializer_list<GumboTag> targets, Stop stop) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (one_of(stack_[k].tag, targets)) {
        while (stack_.size() > k) pop();
        return;
      }
      if (stop(stack_[k].tag)) return;
    }
  }

  int active_total() const {
    int n = 0;
    for (int a : active_) n += a;
    return n;
  }

  std::size_t start_tag(std::size_t lt) {
    const std::size_t ne = name_end(lt + 1);
    const std::string_view name = html_.substr(lt + 1, ne - lt - 1);
    const GumboTag t = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    const std::size_t end = tag_end(ne);
    const bool self_closing = end >= 2 && html_[end - 2] == '/';
    if (t == GUMBO_TAG_PLAINTEXT) return html_.size();
    if (is_table_part(t) && tables_ == 0) return end;
    // The closes a parser makes before opening the element.
    auto not_past_special = [](GumboTag o) {
      return is_special(o) && !one_of(o, {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P});
    };
    if (closes_paragraph(t))
      close_nearest({GUMBO_TAG_P}, [](GumboTag o) { return is_scope_boundary(o) || o == GUMBO_TAG_BUTTON; });
    if (t == GUMBO_TAG_LI) close_nearest({GUMBO_TAG_LI}, not_past_special);
    if (t == GUMBO_TAG_DT || t == GUMBO_TAG_DD) close_nearest({GUMBO_TAG_DT, GUMBO_TAG_DD}, not_past_special);
    if ((t == GUMBO_TAG_OPTION || t == GUMBO_TAG_OPTGROUP) && top_is({GUMBO_TAG_OPTION})) pop();
    if (t == GUMBO_TAG_OPTGROUP && top_is({GUMBO_TAG_OPTGROUP})) pop();
    if (one_of(t, {GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}))
      close_nearest({GUMBO_TAG_TD, GUMBO_TAG_TH}, is_table_boundary);
    if (one_of(t, {GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}))
      close_nearest({GUMBO_TAG_TR}, is_table_boundary);
    if (one_of(t, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}))
      close_nearest({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, is_table_boundary);

    std::size_t next = end;
    if (is_raw_text(t)) next = raw_text_end(end, name);
    if (is_void(t) || (self_closing && foreign_ > 0)) return next;
    // What a parser may reopen counts towards the depth as well, and since it reopens them in
    // every block that follows, few may be active at once.
    const int active = active_total();
    if (stack_.size() + static_cast<std::size_t>(active) >= max_ ||
        (formatting_index(t) >= 0 && active >= kMaxActiveFormatting)) {
      drop(lt, end, t);
      ++dropped_[static_cast<std::size_t>(t)];
      if (t == GUMBO_TAG_UNKNOWN) dropped_unknown_.push_back(name);
      return next;
    }
    stack_.push_back({t, name});
    if (const int f = formatting_index(t); f >= 0) ++active_[static_cast<std::size_t>(f)];
    if (is_marker(t)) markers_.push_back(active_);
    if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH) ++foreign_;
    if (t == GUMBO_TAG_TABLE) ++tables_;
    return next;
  }

  std::size_t raw_text_end(std::size_t from, std::string_view name) const {
    for (std::size_t at = html_.find("</", from); at != std::string_view::npos; at = html_.find("</", at + 2))
      if (same_name(html_.substr(at + 2, name.size()), name)) return at;
    return html_.size();
  }

  std::size_t end_tag(std::size_t lt) {
    const std::size_t ne = name_end(lt + 2);
    const std::string_view name = html_.substr(lt + 2, ne - lt - 2);
    const GumboTag t = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    const std::size_t end = tag_end(ne);
    // The end tag of a left-out element goes too; the innermost ones were left out, and their
    // end tags come first.
    if (t != GUMBO_TAG_UNKNOWN && dropped_[static_cast<std::size_t>(t)] > 0) {
      --dropped_[static_cast<std::size_t>(t)];
      drop(lt, end, t);
      return end;
    }
    if (t == GUMBO_TAG_UNKNOWN && !dropped_unknown_.empty() && same_name(dropped_unknown_.back(), name)) {
      dropped_unknown_.pop_back();
      drop(lt, end, t);
      return end;
    }
    if (is_table_part(t) && tables_ == 0) return end;
    if (const int f = formatting_index(t); f >= 0 && active_[static_cast<std::size_t>(f)] > 0)
      --active_[static_cast<std::size_t>(f)];
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const Open& o = stack_[k];
      if (o.tag == t && (t != GUMBO_TAG_UNKNOWN || same_name(o.name, name))) {
        while (stack_.size() > k) pop();
        break;
      }
      if (stops_search(t, o.tag)) break;
    }
    return end;
  }

  std::string_view html_;
  const rt::CancellationToken& cancel_;
  unsigned tags_ = 0;
  std::size_t max_;
  std::vector<Open> stack_;
  int foreign_ = 0;  // open svg and math elements, where "/>" closes an element
  int tables_ = 0;   // open tables
  std::array<int, kFormatting.size()> active_{};  // formatting elements still active, by kind
  std::vector<std::array<int, kFormatting.size()>> markers_;  // active_ as each open marker found it
  std::size_t dropped_[GUMBO_TAG_LAST + 1] = {};
  std::vector<std::string_view> dropped_unknown_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

}  // namespace

std::optional<std::string> bound_nesting(std::string_view html, const rt::CancellationToken& cancel,
                                         std::size_t max_depth) {
  return Bounder(html, cancel, max_depth).run();
}

}  // namespace qm::web_fetch
