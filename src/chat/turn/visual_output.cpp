/*
 * Builds the guidance that tells the model which visual format to choose, fitted to what the
 * client can render. One function joins fixed text fragments in a set order: the header, the
 * format rules, a closing rule, then the longer SVG and OpenUI rule blocks. The capability flags
 * pick between variants of a rule or leave it out, so svg, mermaid and openui-lang blocks are
 * offered only where the matching flag is set. Nothing is kept between calls.
 */
#include "src/chat/turn/visual_output.h"

#include <string_view>

namespace qm::chat {
namespace {

// Since the first match wins, the order in which the bullets are appended is part of their
// meaning: moving one changes the format chosen for content that fits two of them.
constexpr std::string_view kHeader =
    "Visual output: choose the format by what the content is; the first rule that matches wins.";
constexpr std::string_view kNumbersPlain =
    "- Numbers to compare: put exact values or attributes side by side in a Markdown table; when a trend or "
    "comparison matters, state the takeaway in one sentence.";
// Refers to the OpenUI rules below, so it may be used only when kOpenUiRules is appended as well;
// both depend on caps.charts.
constexpr std::string_view kNumbersCharts =
    "- Numbers to compare: a few exact values to read go in a Markdown table; when a trend, distribution, share, or "
    "set of metrics is worth seeing, use an ```openui-lang block with a chart or KPI cards, following the OpenUI "
    "rules below.";
// Begins with a space because it continues the numbers bullet on the same line; kBoxesSvg does the
// same for the boxes bullet.
constexpr std::string_view kNoSvgCharts = " Never draw a chart in SVG.";
constexpr std::string_view kFormulasPlain =
    "- Formulas: this client does not render LaTeX. Write them in plain text with Unicode symbols, and put a long "
    "derivation in a code block.";
constexpr std::string_view kFormulasLatex =
    "- Formulas: LaTeX between $...$ inline or $$...$$ for display; it renders. Never use \\(...\\) or \\[...\\] "
    "delimiters.";
constexpr std::string_view kBoxes =
    "- Boxes joined by arrows (flowchart, sequence, state, ER, class, or Gantt diagram): a ```mermaid block; it lays "
    "itself out.";
constexpr std::string_view kBoxesSvg = " Use SVG only for what Mermaid cannot draw or when it must animate.";
// Names diagrams, flows and state machines itself, because without Mermaid no boxes bullet comes
// before it to claim them.
constexpr std::string_view kPicturesWithoutMermaid =
    "- Pictures: when a diagram, flow, state machine, shape, layout, UI mockup, geometry, illustration, or animated "
    "process says more than prose, you SHOULD draw it in a ```svg block, following the SVG rules below.";
constexpr std::string_view kPicturesWithMermaid =
    "- Pictures: when a shape, layout, UI mockup, geometry, illustration, or animated process says more than prose, "
    "you SHOULD draw it in a ```svg block, following the SVG rules below.";
constexpr std::string_view kClosing = "- Anything else stays prose. Leave out any visual that only restates the prose.";
constexpr std::string_view kSvgIntro =
    "SVG figures: a ```svg fenced block renders inline as an image. One visual per idea; never draw the same content "
    "twice, and never announce or restate the figure in prose; add only what it does not show.";
// The elements carry no line breaks of their own; the loop that appends them puts one before each.
constexpr std::string_view kSvgRules[] = {
    "- Size with viewBox only (no width/height attributes). 1 unit is about 1 CSS px. Keep the viewBox 320 to 640 "
    "units wide so it reads on a phone; font-size at least 14.",
    "- Colors ONLY via currentColor and var(--fg), var(--muted), var(--border), var(--surface), var(--accent), "
    "var(--success), var(--warning), var(--error); series var(--c1) to var(--c6). They follow the reader's theme.",
    "- Never paint a full background; the canvas is the reader's theme.",
    "- You MAY animate with SMIL (<animate>, <animateTransform>, <animateMotion>, <set>) or CSS @keyframes in a "
    "<style> element, for prototypes, transitions, and processes. Keep loops calm (at least 1s per cycle) and make "
    "the first frame meaningful.",
    "- Self-contained: NEVER <script>, event attributes (onclick and similar), <foreignObject>, <image>, external href "
    "or url(), or embedded fonts.",
};
// Each line ends with a carriage return and a line feed, the last one too.
constexpr std::string_view kOpenUiRules[] = {
    "OpenUI blocks: a ```openui-lang fenced block renders a chart or a row of KPI cards inside your Markdown answer. Blocks only display data; nothing in them can be clicked, filled in, or sent, so ask questions and suggest next steps in prose.",
    "",
    "Write one statement per line, `name = Expression`, starting with `root = Chart(...)` or `root = Stats([...])`. Arguments are positional (never `name: value`); optional ones (?) may be left off the end. Strings use double quotes. Define every name you use and use every name you define.",
    "",
    "- Chart(type, title, labels, series, description?, variant?, unit?) - type is \"bar\", \"line\", \"area\", \"pie\", \"radar\", or \"radial\". labels are the categories on the x-axis (the slices of a pie or radial chart, the axes of a radar chart). variant: \"stacked\" (bar, area), \"horizontal\" (bar, for long or many labels), \"donut\" (pie). For dated data, labels are ISO dates (\"2026-05-11\"), oldest first; line and area charts space them by date. unit is an ISO currency code (\"USD\") or a suffix (\"%\", \"ms\") that the axis, tooltips, and labels add to every value; write null for a variant you skip.",
    "- Series(name, values, total?) - one number per label; at most 6 series, and pie and radial charts take exactly one. When every series has a total (a formatted string such as \"7,324\"), the chart header shows the totals as tiles the reader switches between, one series at a time.",
    "- Stats(items) - a row of 2 to 4 KPI cards.",
    "- Stat(label, value, change?, note?) - value and change are formatted strings such as \"$48.2k\" and \"+8.1%\"; note is a short comparison such as \"vs last month\".",
    "",
    "```openui-lang",
    "root = Chart(\"bar\", \"Quarterly revenue\", quarters, [north, south], \"USD thousands\")",
    "quarters = [\"Q1\", \"Q2\", \"Q3\", \"Q4\"]",
    "north = Series(\"North\", [120, 135, 150, 170])",
    "south = Series(\"South\", [90, 110, 105, 130])",
    "```",
    "",
    "```openui-lang",
    "root = Stats([revenue, churn])",
    "revenue = Stat(\"Revenue\", \"$48.2k\", \"+8.1%\", \"vs last month\")",
    "churn = Stat(\"Churn\", \"1.8%\", \"-0.3 pt\", \"vs last month\")",
    "```",
    "",
    "```openui-lang",
    "root = Chart(\"line\", \"ACME share price\", days, [close], \"Daily close\", null, \"USD\")",
    "days = [\"2026-05-11\", \"2026-05-12\", \"2026-05-13\", \"2026-05-14\"]",
    "close = Series(\"ACME\", [41.2, 42.05, 41.7, 43.18])",
    "```",
    "",
    "- Only use numbers from the conversation, tool results, or well-established facts; never invent data. A total is the figure the source states, or the sum when the series counts things.",
    "- Values are plain numbers. With a unit, write them unscaled (the axis abbreviates them); without one, scale large ones and name the unit in the description (\"USD thousands\").",
    "- Next to a block, state its takeaway in one prose sentence, because the block does not render on every device. Do not otherwise repeat its data in prose or in a table.",
    "- Usually one block per answer. Open the fence at the top level, never inside a list."
};

}  // namespace

// With every flag false the result is four lines: the header, the table rule, the plain-text
// formula rule and the closing rule, with no line break at the end. Setting only mermaid puts the
// boxes bullet fourth, without its sentence about SVG, and the closing rule fifth.
std::string visual_output_guidance(const VisualOutputCapabilities& caps) {
  std::string out(kHeader);
  out += '\n';
  out += caps.charts ? kNumbersCharts : kNumbersPlain;
  // Depends on SVG alone, not on charts: a client that shows figures but no charts still gets the
  // ban, and its numbers stay in a Markdown table.
  if (caps.svg_figures) out += kNoSvgCharts;
  out += '\n';
  // One formula rule is present either way, since a client that does not render LaTeX has to be
  // told so.
  out += caps.latex ? kFormulasLatex : kFormulasPlain;
  if (caps.mermaid) {
    out += '\n';
    out += kBoxes;
    if (caps.svg_figures) out += kBoxesSvg;
  }
  // Placed after the boxes bullet so that, with both flags set, a flowchart matches Mermaid first
  // while a UI mockup falls through to SVG.
  if (caps.svg_figures) {
    out += '\n';
    out += caps.mermaid ? kPicturesWithMermaid : kPicturesWithoutMermaid;
  }
  // The catch-all has to remain the last bullet; any rule placed after it would never be reached
  // under first match wins.
  out += '\n';
  out += kClosing;
  // The same flag is tested again because the detailed rules must wait until the list of choices
  // is complete; placed inside it, they would split the bullets.
  if (caps.svg_figures) {
    out += "\n\n";
    out += kSvgIntro;
    for (auto line : kSvgRules) {
      out += '\n';
      out += line;
    }
  }
  // The blank line separates this block from whichever text came before, the closing rule or the
  // last SVG rule, as neither ends in a line break.
  if (caps.charts) {
    out += "\n\n";
    // Here the break follows each line instead of preceding it, so the result ends with a carriage
    // return and a line feed when charts are on, and without any line break when they are off.
    // Text appended after the result has to allow for both.
    for (auto line : kOpenUiRules) {
      out += line;
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace qm::chat
