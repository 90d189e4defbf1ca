#pragma once
// A parsed HTML page and the few questions the engines' result parsers ask of it: elements by
// tag and class, attributes, and visible text. The parser is gumbo's HTML5 parser, so broken
// markup is repaired the way a browser would and entities come back decoded.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace qm::web_search {

class HtmlElement {
 public:
  explicit HtmlElement(const GumboInternalNode* node) : node_(node) {}

  std::string_view tag() const;  // lower case; "" for an unknown tag
  std::optional<std::string_view> attr(std::string_view name) const;
  bool has_class(std::string_view name) const;
  // True when any class name starts with `prefix`.
  bool has_class_prefix(std::string_view prefix) const;

  // The text a reader sees: text nodes joined, white space runs collapsed to one blank, trimmed;
  // script, style and template contents left out.
  std::string text() const;

  // Descendants (not the element itself) in document order.
  std::vector<HtmlElement> find_all(const std::function<bool(const HtmlElement&)>& match) const;
  std::optional<HtmlElement> find_first(const std::function<bool(const HtmlElement&)>& match) const;
  std::optional<HtmlElement> parent() const;
  // True when this element or one of its ancestors matches.
  bool within(const std::function<bool(const HtmlElement&)>& match) const;

 private:
  const GumboInternalNode* node_;
};

class HtmlDocument {
 public:
  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  HtmlElement root() const;

 private:
  std::string source_;  // gumbo's tree points into it
  GumboInternalOutput* output_;
};

// Matchers for the common cases.
std::function<bool(const HtmlElement&)> tag_is(std::string_view tag);
std::function<bool(const HtmlElement&)> class_is(std::string_view name);
std::function<bool(const HtmlElement&)> tag_class(std::string_view tag, std::string_view name);

}  // namespace qm::web_search
