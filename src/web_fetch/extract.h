#pragma once
// What a fetched page says, as text for the model: HTML decoded by its charset and reduced to
// its main block as Markdown, with the metadata the stored fetch result keeps; text, JSON and
// XML as they are; PDF as its text. A gzip body the server sent unasked is inflated first;
// other binary types, and binary bytes under a text type, are refused.

#include <chrono>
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

// Thrown by extract_html when its token is cancelled (or its deadline passes) part way.
struct ExtractionStopped {};

// The main block of an HTML document (UTF-8) as Markdown, with the page's metadata; links,
// images and the favicon are made absolute against `page_url` (or the document's <base>).
// Nesting deeper than kMaxElementDepth is flattened. The walk checks `cancel` as it goes.
ExtractedPage extract_html(std::string_view html, const std::string& page_url,
                           const rt::CancellationToken& cancel = {});

// The time one page's extraction may take: the fetch's own limit.
inline constexpr std::chrono::seconds kExtractionTimeLimit{30};

// Any fetched page by its media type (sniffed when the server sent none), within
// kExtractionTimeLimit and `cancel`: "Fetch stopped" when the caller stopped it, "Page
// extraction exceeded the 30 s time limit" when it ran out of time.
std::expected<ExtractedPage, std::string> extract_page(const FetchedPage& page,
                                                       const rt::CancellationToken& cancel = {});

}  // namespace qm::web_fetch

namespace qm::web_fetch {

inline constexpr std::size_t kModelTextLimit = 100000;  // characters of one page given to a model

// The first `limit` characters (code points) of `text`; true in the second member when text
// was cut.
std::pair<std::string, bool> cut_to_characters(std::string text, std::size_t limit);

// A page's text as a model is given it: whole up to kModelTextLimit characters, else its first
// kModelTextLimit characters and the note "[Content truncated: the first 100000 of {n}
// characters are shown]".
std::string cut_for_model(std::string text);

}  // namespace qm::web_fetch
