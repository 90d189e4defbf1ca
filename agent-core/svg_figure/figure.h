#pragma once
// Turning the SVG source of a model-written figure into display-ready SVG: size check, repair of
// a streamed prefix, strict parse, theme colours, sanitising, root size and the final text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agent-core/svg_figure/theme.h"

namespace qm::svg {

inline constexpr std::size_t kMaxSourceBytes = 262'144;

struct PreparedSvgFigure {
  std::string svg;
  double width = 0;
  double height = 0;
  bool animated = false;
  std::uint32_t removed = 0;
};

struct SvgFigureError {
  std::string kind;  // "incomplete", "parse", "noRoot", "tooLarge", "empty"
  std::string message;
};

std::variant<PreparedSvgFigure, SvgFigureError> prepare_svg_document(std::string_view source,
                                                                     const SvgPalette& palette,
                                                                     bool streaming,
                                                                     bool strip_animation);

}  // namespace qm::svg
