#include "platform/text/wildcard.h"

namespace qm::text {
namespace {

// True when `piece` (holding no "*") fits `text` at `at`.
bool fits_at(std::string_view piece, std::string_view text, std::size_t at, bool question) {
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != text[at + i] && !(question && piece[i] == '?')) return false;
  return true;
}

// The leftmost place at or after `from` where `piece` fits and ends by `end`.
std::size_t find_piece(std::string_view piece, std::string_view text, std::size_t from, std::size_t end,
                       bool question) {
  if (!question || piece.find('?') == std::string_view::npos) return text.substr(0, end).find(piece, from);
  for (std::size_t at = from; at + piece.size() <= end; ++at)
    if (fits_at(piece, text, at, question)) return at;
  return std::string_view::npos;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text, Wildcards wildcards) {
  const bool question = wildcards == Wildcards::StarAndQuestion;
  auto first_star = pattern.find('*');
  if (first_star == std::string_view::npos)
    return pattern.size() == text.size() && fits_at(pattern, text, 0, question);

  // The piece before the first star is anchored at the start, the one after the last star at
  // the end; the pieces between go leftmost first, which loses no match since a star may
  // always take whatever a later placement leaves over.
  auto last_star = pattern.rfind('*');
  std::string_view head = pattern.substr(0, first_star), tail = pattern.substr(last_star + 1);
  if (head.size() + tail.size() > text.size()) return false;
  if (!fits_at(head, text, 0, question) || !fits_at(tail, text, text.size() - tail.size(), question)) return false;

  std::size_t pos = head.size(), end = text.size() - tail.size();
  std::string_view middle =
      last_star > first_star ? pattern.substr(first_star + 1, last_star - first_star - 1) : std::string_view{};
  while (!middle.empty()) {
    auto star = middle.find('*');
    std::string_view piece = middle.substr(0, star);
    middle = star == std::string_view::npos ? std::string_view{} : middle.substr(star + 1);
    if (piece.empty()) continue;
    auto at = find_piece(piece, text, pos, end, question);
    if (at == std::string_view::npos) return false;
    pos = at + piece.size();
  }
  return true;
}

}  // namespace qm::text
