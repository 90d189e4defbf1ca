/*
 * Wraps gumbo's parse tree in small handles for searching by tag and class and for reading text.
 * HtmlDocument owns the page text and the tree, while an HtmlElement is just a pointer to a node,
 * so elements and the views they return must not outlive their document. Searches run through
 * walk, class tests through any_class, and text extraction through collect_text.
 */
#include "src/web_search/html_tree.h"

#include <gumbo.h>

namespace qm::web_search {
namespace {

// Matches ASCII characters only, so no byte of a multi-byte UTF-8 character is ever taken for a
// blank.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends `text` with white space runs folded into one blank.
void append_folded(std::string& out, std::string_view text) {
  // Folding looks at the end of `out`, so it also works across calls: "a " followed by " b" gives
  // "a b". Blanks before the first character are dropped.
  for (char c : text) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
}

void collect_text(const GumboNode* node, std::string& out) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      append_folded(out, node->v.text.text);
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboTag t = node->v.element.tag;
      if (t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TEMPLATE || t == GUMBO_TAG_NOSCRIPT) return;
      // Block breaks and line breaks separate words that the markup alone keeps apart.
      if (t == GUMBO_TAG_BR) {
        append_folded(out, " ");
        return;
      }
      const GumboVector& kids = node->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) collect_text(static_cast<const GumboNode*>(kids.data[i]), out);
      // The blank follows the block's contents, so "<p>a</p><p>b</p>" reads "a b" and not "ab".
      if (t == GUMBO_TAG_P || t == GUMBO_TAG_DIV || t == GUMBO_TAG_LI || t == GUMBO_TAG_TD) append_folded(out, " ");
      return;
    }
    default:
      return;
  }
}

void walk(const GumboNode* node, const std::function<bool(const HtmlElement&)>& match, std::vector<HtmlElement>& out,
          bool first_only) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboVector& kids = node->v.element.children;
  // Visits each child before its own children, which gives document order. A matching element is
  // still descended into, so nested matches are found too. With `first_only`, `out` must be empty
  // at the start, since a filled one is the signal to stop.
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
    if (kid->type != GUMBO_NODE_ELEMENT && kid->type != GUMBO_NODE_TEMPLATE) continue;
    HtmlElement e(kid);
    if (match(e)) {
      out.push_back(e);
      if (first_only) return;
    }
    walk(kid, match, out, first_only);
    // Passes the stop up through the recursion, which has no return value to carry it.
    if (first_only && !out.empty()) return;
  }
}

template <class F>
bool any_class(std::optional<std::string_view> classes, F&& test) {
  if (!classes) return false;
  // Splits the attribute at white space and tests whole names: "result result--ad" is tested as
  // "result", then "result--ad". Each round removes at least one character, so the loop ends even
  // on trailing blanks.
  std::string_view rest = *classes;
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    if (end > start && test(rest.substr(start, end - start))) return true;
    rest.remove_prefix(end);
  }
  return false;
}

}  // namespace

std::string_view HtmlElement::tag() const {
  if (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_TEMPLATE) return {};
  return gumbo_normalized_tagname(node_->v.element.tag);
}

std::optional<std::string_view> HtmlElement::attr(std::string_view name) const {
  if (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_TEMPLATE) return std::nullopt;
  const GumboVector& attrs = node_->v.element.attributes;
  // Names are compared exactly, and gumbo stores them in lower case. An attribute written without
  // a value gives "" rather than nothing, so callers can test for presence alone.
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

bool HtmlElement::has_class(std::string_view name) const {
  return any_class(attr("class"), [&](std::string_view c) { return c == name; });
}

bool HtmlElement::has_class_prefix(std::string_view prefix) const {
  return any_class(attr("class"), [&](std::string_view c) { return c.starts_with(prefix); });
}

std::string HtmlElement::text() const {
  std::string out;
  collect_text(node_, out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == ' ') ++lead;
  return out.substr(lead);
}

std::vector<HtmlElement> HtmlElement::find_all(const std::function<bool(const HtmlElement&)>& match) const {
  std::vector<HtmlElement> out;
  walk(node_, match, out, false);
  return out;
}

std::optional<HtmlElement> HtmlElement::find_first(const std::function<bool(const HtmlElement&)>& match) const {
  std::vector<HtmlElement> out;
  walk(node_, match, out, true);
  if (out.empty()) return std::nullopt;
  return out.front();
}

std::optional<HtmlElement> HtmlElement::parent() const {
  const GumboNode* p = node_->parent;
  // The root's parent is the document node, not an element; returning nothing there ends every
  // upward climb.
  if (!p || (p->type != GUMBO_NODE_ELEMENT && p->type != GUMBO_NODE_TEMPLATE)) return std::nullopt;
  return HtmlElement(p);
}

bool HtmlElement::within(const std::function<bool(const HtmlElement&)>& match) const {
  for (std::optional<HtmlElement> e = *this; e; e = e->parent())
    if (match(*e)) return true;
  return false;
}

// The initialisers run in the order the members are declared: `source_` must be filled before
// gumbo parses it, so the two declarations must not be swapped. The copy frees the caller to
// discard `html`.
HtmlDocument::HtmlDocument(std::string_view html)
    : source_(html), output_(gumbo_parse_with_options(&kGumboDefaultOptions, source_.data(), source_.size())) {}

// The tree has to be released with the same options, and so the same allocator, that it was parsed
// with.
HtmlDocument::~HtmlDocument() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

HtmlElement HtmlDocument::root() const { return HtmlElement(output_->root); }

std::function<bool(const HtmlElement&)> tag_is(std::string_view tag) {
  // The name is copied into the matcher, which may therefore outlive the argument. It must be
  // lower case to match.
  return [t = std::string(tag)](const HtmlElement& e) { return e.tag() == t; };
}

std::function<bool(const HtmlElement&)> class_is(std::string_view name) {
  return [c = std::string(name)](const HtmlElement& e) { return e.has_class(c); };
}

std::function<bool(const HtmlElement&)> tag_class(std::string_view tag, std::string_view name) {
  return [t = std::string(tag), c = std::string(name)](const HtmlElement& e) { return e.tag() == t && e.has_class(c); };
}

}  // namespace qm::web_search
