/*
 * Runs a figure's source through one fixed sequence of steps that edit a single tree in place and
 * then write it out. A step that fails returns an SvgFigureError at once, so a caller gets either
 * a complete figure or an error. The sanitising steps share one SanitizeState, whose tallies end
 * up in the result.
 */
#include "agent-core/svg_figure/figure.h"

#include <optional>

#include "agent-core/svg_figure/repair.h"
#include "agent-core/svg_figure/sanitize.h"
#include "agent-core/svg_figure/tree.h"

namespace qm::svg {

namespace {

SvgFigureError too_large() { return {"tooLarge", "SVG exceeds size limits"}; }
SvgFigureError no_root() { return {"noRoot", "Root element is not <svg>"}; }
SvgFigureError parse_error(const std::string& detail) { return {"parse", "Invalid SVG: " + detail}; }

// Theme references resolved in every attribute value and in the text of style elements, before
// the sanitiser judges them. Explicit stack: the tree is at most 64 levels deep anyway.
void apply_theme_to_tree(const ThemePalette& palette, SvgElement& root) {
  std::vector<SvgElement*> todo{&root};
  while (!todo.empty()) {
    SvgElement* e = todo.back();
    todo.pop_back();
    for (auto& attr : e->attributes) {
      if (contains_var_ref(attr.second)) attr.second = resolve_theme_vars(palette, attr.second);
    }
    const bool is_style = local_name(e->name) == "style";
    for (SvgNode& child : e->children) {
      if (std::string* t = child.text()) {
        // Text outside style elements is left alone, so a label that shows a var reference keeps
        // it as written.
        if (is_style && contains_var_ref(*t)) *t = resolve_theme_vars(palette, *t);
      } else {
        // The stored pointers stay valid because this walk changes strings only and adds or
        // removes no nodes.
        todo.push_back(child.element());
      }
    }
  }
}

// Only element children count, so stray text doesn't make a figure drawable. An empty group does,
// as its contents are not examined.
bool is_drawable_node(const SvgNode& node) {
  const SvgElement* e = node.element();
  if (!e) return false;
  std::string_view n = local_name(e->name);
  return n != "desc" && n != "defs" && n != "metadata" && n != "title" && n != "style";
}

}  // namespace

std::variant<PreparedSvgFigure, SvgFigureError> prepare_svg_document(std::string_view source,
                                                                     const SvgPalette& palette,
                                                                     bool streaming,
                                                                     bool strip_animation) {
  if (source.size() > kMaxSourceBytes) return too_large();
  std::optional<std::string> repaired;
  if (streaming) {
    repaired = repair_streaming_svg(source);
    if (!repaired) return SvgFigureError{"incomplete", "SVG root tag is incomplete"};
    // `source` now views the local `repaired`, which therefore has to live until parsing is done.
    // The size limit above was applied to the text as received, without the closing tags added
    // here.
    source = *repaired;
  }
  ParseResult parsed = parse_svg_tree(source);
  if (parsed.failure) {
    switch (parsed.failure->kind) {
      case ParseFailure::Kind::Parse: return parse_error(parsed.failure->message);
      case ParseFailure::Kind::TooLarge: return too_large();
      case ParseFailure::Kind::NoRoot: return no_root();
    }
  }
  SvgElement& root = *parsed.root;
  if (local_name(root.name) != "svg") return no_root();
  const ThemePalette theme = build_theme_palette(palette);
  apply_theme_to_tree(theme, root);
  SanitizeState state;
  state.strip_animation = strip_animation;
  sanitize_element(state, root, true);
  // Has to follow sanitize_element: it compares names with plain "use", which relies on prefixes
  // being gone, and it needs hrefs already limited to local fragments.
  cap_use_expansion(state, root);
  auto size = normalize_svg_root(root, theme.default_color);
  if (auto* message = std::get_if<std::string>(&size)) return parse_error(*message);
  // Tested after sanitising, so a figure whose whole content was removed is reported as empty.
  bool drawable = false;
  for (const SvgNode& child : root.children) drawable = drawable || is_drawable_node(child);
  if (!drawable) return SvgFigureError{"empty", "SVG has nothing to draw"};
  PreparedSvgFigure result;
  result.svg.reserve(4096);
  write_svg_element(root, result.svg);
  result.width = std::get<RootSize>(size).width;
  result.height = std::get<RootSize>(size).height;
  result.animated = state.animated;
  result.removed = state.removed;
  return result;
}

}  // namespace qm::svg
