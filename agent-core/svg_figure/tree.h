#pragma once
// The element tree of a model-written SVG figure: parsed with a strict XML reader of our own
// (limits checked before each element is built, an explicit stack instead of recursion on the
// input's depth, entities of a DOCTYPE never expanded), worked on in place, and written back as
// compact SVG text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::svg {

inline constexpr std::size_t kMaxElements = 10'000;
inline constexpr std::size_t kMaxDepth = 64;

struct SvgElement;
// A child: an element or decoded character data.
struct SvgNode {
  std::variant<std::unique_ptr<SvgElement>, std::string> value;

  bool is_text() const { return std::holds_alternative<std::string>(value); }
  SvgElement* element() const {
    auto* p = std::get_if<std::unique_ptr<SvgElement>>(&value);
    return p ? p->get() : nullptr;
  }
  std::string* text() { return std::get_if<std::string>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
};

struct SvgElement {
  std::string name;  // qualified, as written
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<SvgNode> children;

  const std::string* attribute(std::string_view key) const;
};

// The part of a qualified name after its last colon.
std::string_view local_name(std::string_view name);

struct ParseFailure {
  enum class Kind { Parse, TooLarge, NoRoot };
  Kind kind;
  std::string message;  // for Parse
};

struct ParseResult {
  std::unique_ptr<SvgElement> root;
  std::optional<ParseFailure> failure;
};

ParseResult parse_svg_tree(std::string_view text);

void append_text(SvgElement& element, std::string_view text);
void set_attribute(SvgElement& element, std::string_view name, std::string_view value);
void escape_svg_text(std::string_view text, bool attribute, std::string& out);
void write_svg_element(const SvgElement& element, std::string& out);

struct RootSize {
  double width = 0;
  double height = 0;
};
// Fixes the root for display; a message ("missing viewBox", "invalid viewBox", "viewBox size out
// of range") when its size cannot be settled.
std::variant<RootSize, std::string> normalize_svg_root(SvgElement& root, std::string_view foreground);

}  // namespace qm::svg
