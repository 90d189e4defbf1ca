/*
 * Extracts the text of a presentation slide by slide, with speaker notes after the slide they
 * belong to. extract_pptx_text picks slide and notes parts out of the package by file name, sorts
 * them by the number in the name, and runs each through a SlideWalk. A part that cannot be read or
 * parsed fails the whole extraction. The joined text is cut to the read limit at the end.
 */
#include <fmt/core.h>

#include <algorithm>

#include "agent-core/documents/office/package.h"
#include "agent-core/documents/office/text_util.h"
#include "agent-core/documents/office/xml_walk.h"

namespace qm::documents::office {

namespace {

// Accepts only the prefix, a number and ".xml": "ppt/slides/slide12.xml" has 22 characters, less
// 16 for the prefix and 4 for the suffix, which leaves "12". Relationship parts under "_rels" do
// not match the prefix.
std::optional<std::uint32_t> parse_part_number(std::string_view name, std::string_view prefix) {
  // The length test comes first so that the subtraction below cannot wrap and prefix and suffix
  // cannot overlap.
  if (name.size() < prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
  std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  auto n = parse_unsigned(mid, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Keeps only text inside "t" elements; each paragraph end and each line break adds a newline.
struct SlideWalk {
  std::string out;
  int text_depth = 0;
  // A slide is walked to its end. Its size is bounded by read_part, and the total is checked after
  // each slide by the caller.
  bool stop() { return false; }
  void start(std::string_view name, const pugi::xml_node&) {
    if (name == "t") ++text_depth;
  }
  void end(std::string_view name) {
    if (name == "t" && text_depth > 0) --text_depth;
    if (name == "p") out += '\n';
  }
  void empty(std::string_view name, const pugi::xml_node&) {
    if (name == "br") out += '\n';
  }
  void text(std::string_view t) {
    if (text_depth > 0) out += t;
  }
  void cdata(std::string_view) {}
};

OfficeResult<std::string> extract_slide_xml_text(const std::string& part) {
  SlideWalk w;
  if (auto ok = walk_xml(part, "Failed to parse slide XML: ", w); !ok) return std::unexpected(ok.error());
  return std::move(w.out);
}

}  // namespace

OfficeResult<std::string> extract_pptx_text(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  if (!pkg) return std::unexpected(pkg.error());
  std::vector<std::pair<std::uint32_t, std::string>> slides, notes;
  for (const std::string& name : pkg->names()) {
    if (auto n = parse_part_number(name, "ppt/slides/slide")) slides.emplace_back(*n, name);
    else if (auto m = parse_part_number(name, "ppt/notesSlides/notesSlide")) notes.emplace_back(*m, name);
  }
  if (slides.empty()) return std::unexpected(OfficeError{"No slides found in ppt/slides."});
  auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Archive order is arbitrary and name order would put slide10 before slide2, so the sort is by
  // number. Being stable, it keeps equal numbers in archive order.
  std::stable_sort(slides.begin(), slides.end(), by_number);
  std::stable_sort(notes.begin(), notes.end(), by_number);

  std::string out = fmt::format("[PPTX: {} slides]\n\n", slides.size());
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const auto& [number, name] = slides[i];
    auto part = pkg->read_part(name);
    if (!part) return std::unexpected(part.error());
    if (has_doctype_text(*part)) return std::unexpected(OfficeError{kDoctypeRefused});
    auto text = extract_slide_xml_text(*part);
    if (!text) return std::unexpected(text.error());
    out += fmt::format("--- Slide {} ---\n", number);
    // t is a view into text, which must stay alive until the append below.
    std::string_view t = trim_ws(*text);
    if (!t.empty()) {
      out.append(t);
      out += '\n';
    } else {
      out += "[No extractable text]\n";
    }
    auto note = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == number; });
    if (note != notes.end()) {
      auto npart = pkg->read_part(note->second);
      if (!npart) return std::unexpected(npart.error());
      auto ntext = extract_slide_xml_text(*npart);
      if (!ntext) return std::unexpected(ntext.error());
      std::string_view nt = trim_ws(*ntext);
      if (!nt.empty()) {
        out += "\n[Notes]\n";
        out.append(nt);
        out += '\n';
      }
    }
    out += '\n';
    // Stops once out is longer than the cap. The header makes out non-empty, so the subtraction
    // cannot wrap. At up to four bytes a character, more than 1,600,000 bytes is more than 400,000
    // characters, so the cut below then takes place and adds the note about the missing slides.
    if (i + 1 < slides.size() && out.size() - 1 > kOutputCapBytes - 1) break;
  }
  auto [text, cut] = truncate_to_read_limit(std::move(out));
  if (cut) text += "\n[truncated: presentation text exceeds the read limit]\n";
  return text;
}

}  // namespace qm::documents::office
