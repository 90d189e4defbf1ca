#pragma once
// The "Visual output" section of a turn's system prompt: which visual formats the interface
// renders (tables, charts and KPI cards, LaTeX, Mermaid, SVG figures) and when to use each.

#include <string>

namespace qm::chat {

struct VisualOutputCapabilities {
  bool svg_figures = true;
  bool mermaid = true;
  bool latex = true;
  bool charts = true;
};

std::string visual_output_guidance(const VisualOutputCapabilities& caps);

}  // namespace qm::chat
