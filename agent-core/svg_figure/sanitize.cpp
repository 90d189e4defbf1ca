/*
 * Reduces a parsed SVG tree to listed elements and attributes, then limits how much its use
 * elements can multiply. sanitize_element cleans one element and passes its children to
 * sanitize_children, which drops, unwraps or keeps each and calls sanitize_element for those it
 * keeps. One SanitizeState goes through the recursion, so the removal tally and the number of uses
 * cover the whole tree. cap_use_expansion is a separate pass for the finished result, because it
 * depends on plain names and on local hrefs.
 */
#include "agent-core/svg_figure/sanitize.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace qm::svg {

namespace {

// Names are matched exactly, case included. An element missing here is dropped with its whole
// subtree, except "a", which sanitize_children unwraps.
constexpr std::array<std::string_view, 50> kElements{
    "svg", "g", "defs", "symbol", "use", "title", "desc", "switch", "path", "rect", "circle",
    "ellipse", "line", "polyline", "polygon", "text", "tspan", "textPath", "linearGradient",
    "radialGradient", "stop", "pattern", "clipPath", "mask", "marker", "filter", "feBlend",
    "feColorMatrix", "feComponentTransfer", "feComposite", "feFlood", "feGaussianBlur", "feMerge",
    "feMergeNode", "feMorphology", "feOffset", "feDropShadow", "feFuncR", "feFuncG", "feFuncB",
    "feFuncA", "feTurbulence", "feDisplacementMap", "feTile", "animate", "animateTransform",
    "animateMotion", "mpath", "set", "style"};

// Compared with the full name, prefix included, so "xml:space" is listed as such. The one renaming
// is xlink:href, which becomes href before the lookup.
constexpr std::array<std::string_view, 163> kAttributes{
    // core and accessibility
    "id", "class", "style", "lang", "role", "aria-label", "aria-labelledby", "aria-describedby",
    "aria-hidden", "xml:space", "xml:lang",
    // presentation
    "alignment-baseline", "baseline-shift", "clip-path", "clip-rule", "color", "color-interpolation",
    "color-interpolation-filters", "direction", "display", "dominant-baseline", "fill",
    "fill-opacity", "fill-rule", "filter", "flood-color", "flood-opacity", "font-family",
    "font-size", "font-size-adjust", "font-stretch", "font-style", "font-variant", "font-weight",
    "image-rendering", "letter-spacing", "lighting-color", "marker-end", "marker-mid",
    "marker-start", "mask", "mask-type", "opacity", "overflow", "paint-order", "pointer-events",
    "shape-rendering", "stop-color", "stop-opacity", "stroke", "stroke-dasharray",
    "stroke-dashoffset", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit",
    "stroke-opacity", "stroke-width", "text-anchor", "text-decoration", "text-rendering",
    "transform", "transform-origin", "unicode-bidi", "vector-effect", "visibility",
    "word-spacing", "writing-mode",
    // geometry and text layout
    "x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "fx", "fy", "fr", "width",
    "height", "d", "points", "pathLength", "viewBox", "preserveAspectRatio", "dx", "dy", "rotate",
    "textLength", "lengthAdjust", "startOffset", "method", "spacing", "side",
    // gradients, patterns, clipping, masks and markers
    "gradientUnits", "gradientTransform", "spreadMethod", "offset", "patternUnits",
    "patternContentUnits", "patternTransform", "clipPathUnits", "maskUnits", "maskContentUnits",
    "markerWidth", "markerHeight", "markerUnits", "refX", "refY", "orient",
    // filters
    "filterUnits", "primitiveUnits", "in", "in2", "result", "stdDeviation", "mode", "operator",
    "k1", "k2", "k3", "k4", "values", "type", "tableValues", "slope", "intercept", "amplitude",
    "exponent", "radius", "edgeMode", "baseFrequency", "numOctaves", "seed", "stitchTiles",
    "scale", "xChannelSelector", "yChannelSelector",
    // animation
    "attributeName", "attributeType", "begin", "dur", "end", "min", "max", "restart",
    "repeatCount", "repeatDur", "from", "to", "by", "keyTimes", "keySplines", "calcMode",
    "additive", "accumulate", "keyPoints", "path", "origin",
    // reference
    "href"};

// On an element outside this list, href is removed even when it points into the document.
constexpr std::array<std::string_view, 11> kHrefElements{
    "use", "set", "mpath", "filter", "pattern", "animate", "textPath", "linearGradient",
    "radialGradient", "animateMotion", "animateTransform"};

constexpr std::array<std::string_view, 4> kAnimationElements{"animate", "animateTransform",
                                                             "animateMotion", "set"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Accepts "#" followed by at least one character from a plain set: "#g1" passes, while "#" and
// "a.svg#g" fail. Surrounding white space is tolerated here, so href_target has to trim as well.
bool is_local_fragment(std::string_view value) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  if (value.size() < 2 || value[0] != '#') return false;
  for (char c : value.substr(1)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string sanitize_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_allowed_element(std::string_view local) { return in(kElements, local); }
bool is_allowed_attribute(std::string_view name) { return in(kAttributes, name); }

// Changes the element in place: the name loses its prefix, and the attribute list is emptied and
// refilled with what passes. The caller has already decided that the element itself stays.
void sanitize_element(SanitizeState& state, SvgElement& element, bool is_root) {
  if (std::size_t colon = element.name.rfind(':'); colon != std::string::npos) {
    element.name = element.name.substr(colon + 1);
  }
  auto attributes = std::move(element.attributes);
  element.attributes.clear();
  for (auto& [raw_name, value] : attributes) {
    std::string name = raw_name == "xlink:href" ? std::string("href") : std::move(raw_name);
    // Namespace declarations are dropped without being counted as removals.
    if (name.size() >= 5 && name.starts_with("xmlns")) continue;
    if (!is_allowed_attribute(name)) {
      state.count();
      continue;
    }
    if (name == "href") {
      if (!in(kHrefElements, element.name) || !is_local_fragment(value)) {
        state.count();
        continue;
      }
    } else if (name == "style") {
      value = sanitize_declarations(value, state.strip_animation, state);
      // A style attribute with nothing left is dropped here; its lost declarations were already
      // counted one by one.
      if (value.empty()) continue;
    } else if (!is_safe_css_value(value)) {
      state.count();
      continue;
    }
    // With both `xlink:href="#a"` and `href="#b"` present, the two now share a name and the first
    // one kept wins.
    if (name != "style" && element.attribute(name)) continue;
    element.attributes.emplace_back(std::move(name), std::move(value));
  }
  if (is_root) {
    std::erase_if(element.attributes, [](const auto& a) { return a.first == "x" || a.first == "y"; });
  }
  if (element.name == "style") {
    // The text nodes are joined before parsing, so a rule split between plain text and CDATA is
    // read as one. Child elements of a style element are discarded.
    std::string joined;
    for (const SvgNode& child : element.children) {
      if (const std::string* t = child.text()) joined += *t;
    }
    element.children.clear();
    std::string clean = sanitize_stylesheet(joined, state.strip_animation, state);
    if (!clean.empty()) element.children.push_back(SvgNode{std::move(clean)});
  } else {
    element.children = sanitize_children(state, std::move(element.children));
  }
}

// Takes the nodes by value and returns the survivors in their original order. Text nodes pass
// unchanged.
std::vector<SvgNode> sanitize_children(SanitizeState& state, std::vector<SvgNode> children) {
  std::vector<SvgNode> out;
  out.reserve(children.size());
  for (SvgNode& node : children) {
    SvgElement* element = node.element();
    if (!element) {
      out.push_back(std::move(node));
      continue;
    }
    std::string_view name = element->name;
    if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
      // Only the "svg" prefix is accepted; an element with another prefix goes with its subtree,
      // even if its local name is listed.
      if (name.substr(0, colon) != "svg") {
        state.count();
        continue;
      }
    }
    // A copy rather than a view, because sanitize_element rewrites element->name and this name is
    // needed again afterwards.
    const std::string local(local_name(name));
    if (local == "a") {
      state.count();
      // The link goes but its cleaned children take its place, so linked shapes and text stay
      // visible.
      for (SvgNode& inner : sanitize_children(state, std::move(element->children))) out.push_back(std::move(inner));
      continue;
    }
    if (!is_allowed_element(local)) {
      state.count();
      continue;
    }
    if (in(kAnimationElements, local)) {
      // Set before the strip test, so the result reports animation even when it has been taken
      // out.
      state.animated = true;
      if (state.strip_animation) continue;
      if (const std::string* target = element->attribute("attributeName")) {
        // Trimmed, so that " href" or "onload " cannot slip past the test.
        std::string_view t = *target;
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
        const std::string lower = sanitize_lower(local_name(t));
        if (lower == "href" || lower.starts_with("on")) {
          state.count();
          continue;
        }
      }
    }
    if (local == "use") {
      // Counted in the shared state, so the limit holds for the document and not per parent. Uses
      // beyond it are dropped in document order.
      ++state.use_count;
      if (state.use_count > kMaxUseElements) {
        state.count();
        continue;
      }
    }
    sanitize_element(state, *element, false);
    // Tested after cleaning, because sanitize_element may have just removed the href. A use with
    // an outside reference is therefore counted twice, once for the attribute and once for the
    // element.
    if (local == "use" && !element->attribute("href")) {
      state.count();
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

// ---- use expansion --------------------------------------------------------------------------

namespace {

// Doubles as the "no limit" marker. Since add_capped stops at this value instead of wrapping
// round, a sum that has reached it stays there.
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return a > kUnbounded - b ? kUnbounded : a + b;
}

// Trims as is_local_fragment does, then drops the first character, which is "#" once the tree is
// sanitised: " #g1" gives "g1". The view points into the element's own attribute, and a missing
// href gives an empty one.
std::string_view href_target(const SvgElement& e) {
  const std::string* href = e.attribute("href");
  if (!href) return {};
  std::string_view v = *href;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v.size() > 1 ? v.substr(1) : std::string_view{};
}

// Works out how many elements a use stands for without cloning anything. of_use and weight call
// each other: one follows a reference, the other sums a subtree. The maps hold pointers into the
// tree, so it must not be changed while the object is in use.
class UseExpansion {
 public:
  explicit UseExpansion(const SvgElement& root) {
    // The first element of each id wins, as in a browser. Walked with an explicit stack.
    std::vector<const SvgElement*> todo{&root};
    while (!todo.empty()) {
      const SvgElement* e = todo.back();
      todo.pop_back();
      if (const std::string* id = e->attribute("id")) ids_.try_emplace(*id, e);
      // Children are pushed last to first so that they are popped in document order, which is what
      // makes the first id win.
      for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
        if (const SvgElement* c = it->element()) todo.push_back(c);
      }
    }
  }

  // Element instances a `use` element creates: the size of its target's subtree, with the
  // uses inside it expanded in turn. kUnbounded for a cycle.
  std::uint64_t of_use(const SvgElement& use) {
    auto it = ids_.find(std::string(href_target(use)));
    // A reference to an id that doesn't exist draws nothing and costs nothing.
    if (it == ids_.end()) return 0;
    // A chain of more than 64 uses through one another counts as unbounded, which also bounds
    // the recursion below (64 hops of at most 64 levels each).
    if (hops_ >= kMaxDepth) return kUnbounded;
    ++hops_;
    const std::uint64_t w = weight(*it->second);
    --hops_;
    return w;
  }

 private:
  // Instances an element stands for when it is cloned (itself and its subtree, uses expanded).
  std::uint64_t weight(const SvgElement& e) {
    // Memoising keeps shared targets cheap. If g1 holds two uses of a rect, its weight is 1 + 2 +
    // 2 = 5; a g2 with two uses of g1 weighs 1 + 6 + 6 = 13. Each is summed once, however many
    // uses point to it.
    if (auto m = memo_.find(&e); m != memo_.end()) return m->second;
    if (!active_.insert(&e).second) return kUnbounded;  // reference cycle
    std::uint64_t total = 1;
    if (local_name(e.name) == "use") total = add_capped(total, of_use(e));
    for (const SvgNode& child : e.children) {
      if (const SvgElement* c = child.element()) total = add_capped(total, weight(*c));
      if (total == kUnbounded) break;
    }
    active_.erase(&e);
    memo_[&e] = total;
    return total;
  }

  std::unordered_map<std::string, const SvgElement*> ids_;
  std::unordered_map<const SvgElement*, std::uint64_t> memo_;
  // Elements whose weight is being computed right now. Meeting one of them again means that it
  // refers back to itself.
  std::unordered_set<const SvgElement*> active_;
  std::size_t hops_ = 0;
};

}  // namespace

void cap_use_expansion(SanitizeState& state, SvgElement& root) {
  // Decided on the tree as it stands (a use removed here still counts in what refers to it,
  // which only errs towards removing more), then removed in a second walk.
  UseExpansion expansion(root);
  std::unordered_set<const SvgElement*> doomed;
  std::uint64_t total = 0;
  std::vector<const SvgElement*> todo{&root};  // document order through an explicit stack
  while (!todo.empty()) {
    const SvgElement* e = todo.back();
    todo.pop_back();
    if (e != &root && e->name == "use") {
      const std::uint64_t instances = expansion.of_use(*e);
      // The sum may equal kMaxUseInstances but not pass it. A use that doesn't fit adds nothing to
      // the total, so a smaller one later in the document can still be kept.
      if (instances == kUnbounded || add_capped(total, instances) > kMaxUseInstances) {
        doomed.insert(e);
        continue;
      }
      total += instances;
    }
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
      if (const SvgElement* c = it->element()) todo.push_back(c);
    }
  }
  if (doomed.empty()) return;
  std::vector<SvgElement*> walk{&root};
  while (!walk.empty()) {
    SvgElement* e = walk.back();
    walk.pop_back();
    // The root is never in `doomed`, so looking at children alone is enough.
    std::erase_if(e->children, [&](const SvgNode& n) {
      const SvgElement* c = n.element();
      if (c && doomed.contains(c)) {
        state.count();
        return true;
      }
      return false;
    });
    // Pointers are collected only after the erase, which can shift the remaining nodes within the
    // vector.
    for (SvgNode& n : e->children) {
      if (SvgElement* c = n.element()) walk.push_back(c);
    }
  }
}

}  // namespace qm::svg
