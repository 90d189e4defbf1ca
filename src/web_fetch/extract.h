#pragma once
// What a fetched page says, as text for the model: HTML decoded by its charset and reduced to
// its main block as Markdown, with the metadata the stored fetch result keeps; text, JSON and
// XML as they are; PDF as its text. Other binary types are refused.

#include <expected>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "src/web_fetch/fetch.h"

namespace qm::web_fetch {

struct ExtractedPage {
  std::string title;  // "" when the page has none
  std::optional<std::string> description;
  std::optional<std::string> keywords;
  std::vector<std::string> headings;  // h1 to h3 of the whole page, in document order
  std::optional<std::string> favicon_url;
  std::string text;  // Markdown for HTML, else the text as it came
};

// The charset the bytes are in: the header's when it names one, else a <meta> near the top of
// the document, else UTF-8. Lower case.
std::string sniff_charset(std::string_view bytes, std::string_view header_charset);

// The bytes as UTF-8; an unknown charset is read as UTF-8, and bad sequences become U+FFFD.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

// The main block of an HTML document (UTF-8) as Markdown, with the page's metadata; links and
// the favicon are made absolute against `page_url` (or the document's <base>).
ExtractedPage extract_html(std::string_view html, const std::string& page_url);

// Any fetched page by its media type (sniffed when the server sent none).
std::expected<ExtractedPage, std::string> extract_page(const FetchedPage& page);

}  // namespace qm::web_fetch

namespace qm::web_fetch {

inline constexpr std::size_t kModelTextLimit = 100000;  // characters of one page given to a model

// The first `limit` characters (code points) of `text`; true in the second member when text
// was cut.
std::pair<std::string, bool> cut_to_characters(std::string text, std::size_t limit);

}  // namespace qm::web_fetch
