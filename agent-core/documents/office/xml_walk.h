#pragma once
// A walk over one XML part in document order, as start, end and empty-element events plus text
// and CDATA, with elements named by their local name. The part is parsed with pugixml, which
// never expands entities declared in a document type definition; a part with a document type
// declaration, too many elements or too deep a nesting is refused before or during the walk, so
// that a hostile part cannot exhaust memory or the stack.

#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/documents/office/office.h"

namespace qm::documents::office {

inline constexpr std::size_t kMaxXmlElements = 2000000;
inline constexpr std::size_t kMaxXmlDepth = 1000;
inline constexpr const char* kDoctypeRefused = "DOCTYPE declarations are not allowed in OOXML parts.";

inline std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The raw value of the first attribute whose local name is "val".
inline std::optional<std::string> val_attribute(const pugi::xml_node& n) {
  for (auto a : n.attributes()) {
    std::string_view name = a.name();
    auto colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == "val") return std::string(a.value());
  }
  return std::nullopt;
}

inline bool has_doctype_text(std::string_view text) {
  return text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!doctype") != std::string_view::npos;
}

// Visitor: start(local, node), end(local), empty(local, node), text(sv), cdata(sv), and
// stop() -> bool, asked before each event.
template <class Visitor>
OfficeResult<void> walk_xml(const std::string& text, std::string_view parse_error_prefix, Visitor& v) {
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > kMaxXmlElements * 2)
    return std::unexpected(OfficeError{std::string(parse_error_prefix) + "too many XML elements"});
  pugi::xml_document doc;
  unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!r) {
    if (has_doctype_text(text)) return std::unexpected(OfficeError{kDoctypeRefused});
    return std::unexpected(OfficeError{std::string(parse_error_prefix) + r.description() + " at offset " +
                                       std::to_string(r.offset)});
  }
  // Iterative walk: a stack of the open elements, never recursion.
  struct Frame {
    pugi::xml_node node;
    pugi::xml_node next_child;
  };
  std::vector<Frame> stack;
  stack.push_back({doc, doc.first_child()});
  while (!stack.empty()) {
    if (v.stop()) return {};
    Frame& top = stack.back();
    pugi::xml_node n = top.next_child;
    if (!n) {
      if (stack.size() > 1) v.end(local_name(top.node));
      stack.pop_back();
      continue;
    }
    top.next_child = n.next_sibling();
    switch (n.type()) {
      case pugi::node_doctype: return std::unexpected(OfficeError{kDoctypeRefused});
      case pugi::node_pcdata: v.text(n.value()); break;
      case pugi::node_cdata: v.cdata(n.value()); break;
      case pugi::node_element:
        if (!n.first_child()) {
          v.empty(local_name(n), n);
        } else {
          if (stack.size() > kMaxXmlDepth)
            return std::unexpected(OfficeError{std::string(parse_error_prefix) + "XML nesting is too deep"});
          v.start(local_name(n), n);
          stack.push_back({n, n.first_child()});
        }
        break;
      default: break;  // comments, declarations, processing instructions
    }
  }
  return {};
}

}  // namespace qm::documents::office
