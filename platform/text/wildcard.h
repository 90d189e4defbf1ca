#pragma once
// Simple wildcard patterns for labels and URLs: "*" any run of bytes ("/" included) and,
// where the caller wants it, "?" one byte. Nothing else is special: no classes, no escapes.
// File and path globs are platform/text/glob.h.
//
// Patterns may come from outside, so matching never backtracks over stars: each piece
// between stars is placed at its leftmost fit, in at most (text length x pattern length)
// steps.

#include <string_view>

namespace qm::text {

enum class Wildcards {
  StarAndQuestion,  // "*" and "?"
  StarOnly,         // "*"; "?" is itself, as in URLs, where it starts the query
};

bool wildcard_match(std::string_view pattern, std::string_view text,
                    Wildcards wildcards = Wildcards::StarAndQuestion);

}  // namespace qm::text
