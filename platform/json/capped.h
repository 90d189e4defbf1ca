#pragma once
// Reading JSON that comes from outside the program (servers, pages, models, files) with
// nlohmann's grammar, but never deeper than the strict layer reads. nlohmann parses without
// recursion, yet copying, comparing and dumping a tree recurse once per level, so a message of
// a few hundred kilobytes that nests arrays 200,000 deep ends the program the first time it is
// copied. Every reader of outside text parses through here so that such a message is refused
// before any tree is built, and the refusal ends only that reader's call.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::json {

// Arrays and objects nest fewer than this many levels in anything the program reads; the
// first bracket that opens this level is refused ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

// Byte index of the first "[" or "{" outside strings that opens level kMaxDepth, or nullopt.
// One pass over the text; what lies after a syntax error is counted as if it were valid, so a
// text that fails here would never have parsed deeper.
std::optional<std::size_t> too_deep_at(std::string_view text);

// A refused nesting depth: "recursion limit exceeded at line L column C" (the column is that of
// the refused bracket, counted as the strict layer counts it). It is one of nlohmann's
// exceptions, so a reader's existing catch for syntax errors covers it too.
class TooDeep : public nlohmann::json::exception {
 public:
  explicit TooDeep(const std::string& what) : nlohmann::json::exception(kId, what.c_str()) {}
  static constexpr int kId = 901;  // an id of its own, outside nlohmann's (1xx to 5xx)
};

// nlohmann's parse, refusing too deep a text first: throws TooDeep or nlohmann's parse_error,
// or with allow_exceptions = false gives a discarded value for either, as nlohmann does.
nlohmann::json parse_capped(std::string_view text, const nlohmann::json::parser_callback_t& cb = nullptr,
                            bool allow_exceptions = true);
// The common case of parse_capped read in one pass without nlohmann's lexer: text made only of
// objects, arrays, integers of at most 18 digits, true, false, null and strings of printable
// ASCII with the short escapes (\" \\ \/ \b \f \n \r \t), nesting less deep than kMaxDepth.
// Gives exactly the tree parse_capped gives for such text (an integer without a sign is
// unsigned, as there; of repeated keys the last one counts); nullopt for any other text, valid
// or not, which the caller then reads with parse_capped.
std::optional<nlohmann::json> parse_plain(std::string_view text);

nlohmann::ordered_json parse_capped_ordered(std::string_view text,
                                            const nlohmann::ordered_json::parser_callback_t& cb = nullptr,
                                            bool allow_exceptions = true);

}  // namespace qm::json
