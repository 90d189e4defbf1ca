#pragma once
// Shared by the figure tests: a palette, and a re-parse that checks a prepared figure holds
// only allowed names and no reference outside the document.

#include <gtest/gtest.h>

#include <string>

#include "agent-core/svg_figure/figure.h"
#include "agent-core/svg_figure/sanitize.h"
#include "agent-core/svg_figure/tree.h"

namespace qm::svg::test {

inline SvgPalette palette() {
  return {"#111111", "#666666", "#cccccc", "#ffffff", "#3b82f6",
          "#16a34a", "#d97706", "#dc2626", {}, false};
}

// Every element and attribute of a prepared figure must be allowed; no href leaves the document,
// no url() leads outside it, no event attribute, no script-bearing text survives.
inline ::testing::AssertionResult only_allowed(const std::string& svg) {
  ParseResult parsed = parse_svg_tree(svg);
  if (parsed.failure) return ::testing::AssertionFailure() << "output does not parse: " << parsed.failure->message;
  std::vector<const SvgElement*> todo{parsed.root.get()};
  while (!todo.empty()) {
    const SvgElement* e = todo.back();
    todo.pop_back();
    if (!is_allowed_element(e->name)) return ::testing::AssertionFailure() << "element " << e->name;
    for (const auto& [k, v] : e->attributes) {
      if (k == "xmlns" && e == parsed.root.get()) continue;
      if (!is_allowed_attribute(k)) return ::testing::AssertionFailure() << "attribute " << k;
      if (k == "href" && (v.empty() || v[0] != '#')) return ::testing::AssertionFailure() << "href " << v;
      if (k != "href" && !is_safe_css_value(v)) return ::testing::AssertionFailure() << k << "=" << v;
    }
    for (const SvgNode& c : e->children) {
      if (const SvgElement* child = c.element()) {
        todo.push_back(child);
      } else if (e->name == "style" && !is_safe_css_value(*c.text())) {
        return ::testing::AssertionFailure() << "style text " << *c.text();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qm::svg::test
