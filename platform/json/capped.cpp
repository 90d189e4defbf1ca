#include "platform/json/capped.h"

#include <algorithm>
#include <cstring>

namespace qm::json {

std::optional<std::size_t> too_deep_at(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  int depth = 0;
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"': {
        // Skip the string: brackets inside it are text. It ends at the next quote that an even
        // number of backslashes precedes; memchr keeps long texts (a streamed answer) cheap.
        const char* q = p + 1;
        for (;;) {
          q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
          if (!q) return std::nullopt;
          std::size_t backslashes = 0;
          while (q - backslashes - 1 > p && q[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
          ++q;
        }
        p = q;
        break;
      }
      case '[':
      case '{':
        if (++depth >= kMaxDepth) return static_cast<std::size_t>(p - begin);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void refuse(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = (nl == std::string_view::npos ? at : at - nl - 1) + 1;
  throw TooDeep("recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column));
}

template <class J>
J parse_with_cap(std::string_view text, const typename J::parser_callback_t& cb, bool allow_exceptions) {
  if (auto at = too_deep_at(text)) {
    if (!allow_exceptions) return J(nlohmann::json::value_t::discarded);
    refuse(text, *at);
  }
  return J::parse(text, cb, allow_exceptions);
}

}  // namespace

nlohmann::json parse_capped(std::string_view text, const nlohmann::json::parser_callback_t& cb,
                            bool allow_exceptions) {
  return parse_with_cap<nlohmann::json>(text, cb, allow_exceptions);
}

nlohmann::ordered_json parse_capped_ordered(std::string_view text,
                                            const nlohmann::ordered_json::parser_callback_t& cb,
                                            bool allow_exceptions) {
  return parse_with_cap<nlohmann::ordered_json>(text, cb, allow_exceptions);
}

}  // namespace qm::json
