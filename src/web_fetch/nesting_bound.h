#pragma once
// A bound on how deeply a page's elements nest, applied to the HTML text before it is parsed.
// The parser's tree building walks its stack of open elements for almost every tag, so a page
// of 300,000 nested blocks costs it time quadratic in the depth; no reading text needs more
// than a few hundred levels. Start tags that would open an element deeper than the bound are
// left out, with their own end tags; the text inside them stays.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/cancel.h"

namespace qm::web_fetch {

inline constexpr std::size_t kMaxElementDepth = 256;

// The HTML with the tags deeper than `max_depth` left out, or nothing when no tag is (the
// common case, which copies nothing). Depth is counted as a browser's parser would build the
// tree, erring on the deep side: an element that closes implicitly (a paragraph before the
// next block, a list item before the next item) is closed, a misnested end tag that a parser
// ignores is ignored. Throws ExtractionStopped when `cancel` fires part way.
std::optional<std::string> bound_nesting(std::string_view html, const rt::CancellationToken& cancel = {},
                                         std::size_t max_depth = kMaxElementDepth);

}  // namespace qm::web_fetch
