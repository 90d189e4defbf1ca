#pragma once
// Keeping a figure to a fixed vocabulary: 50 SVG elements and 163 attributes, references only
// to fragments of the same document, every attribute value and all CSS through the CSS rules
// below, a cap on `use` elements and on the instances they expand to, and animation kept or
// stripped. What is removed is counted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/svg_figure/tree.h"

namespace qm::svg {

// Most `use` elements one figure keeps, and most element instances all of them may expand to.
inline constexpr std::uint64_t kMaxUseElements = 500;
inline constexpr std::uint64_t kMaxUseInstances = 10'000;

struct SanitizeState {
  std::uint32_t removed = 0;
  bool animated = false;
  std::uint64_t use_count = 0;
  bool strip_animation = false;

  void count(std::uint32_t n = 1) { removed = removed + n < removed ? UINT32_MAX : removed + n; }
};

// ---- CSS ------------------------------------------------------------------------------------
bool is_safe_css_value(std::string_view value);
std::string strip_css_comments(std::string_view text);
std::string sanitize_declarations(std::string_view block, bool strip_animation, SanitizeState& state);
std::string sanitize_stylesheet(std::string_view text, bool strip_animation, SanitizeState& state);

// ---- elements -------------------------------------------------------------------------------
bool is_allowed_element(std::string_view local);
bool is_allowed_attribute(std::string_view name);
void sanitize_element(SanitizeState& state, SvgElement& element, bool is_root);
std::vector<SvgNode> sanitize_children(SanitizeState& state, std::vector<SvgNode> children);
// Removes `use` elements, in document order, once the instances that the figure's `use`
// elements expand to would pass kMaxUseInstances (a chain of uses multiplies them), and any
// `use` that takes part in a reference cycle. Runs after sanitize_element on the root.
void cap_use_expansion(SanitizeState& state, SvgElement& root);

}  // namespace qm::svg
