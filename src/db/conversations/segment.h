#pragma once
// Chinese-aware word cutting for the message full-text index. Indexed texts and search
// queries go through the same function, so a query word and an indexed word come out of
// the same cut.

#include <string>
#include <string_view>
#include <vector>

namespace qm::db {

// The segmented form stored in messages_fts.content: the tokens of search-mode cutting,
// white-space tokens dropped, joined with single blanks. Never fails.
std::string segment_for_search(std::string_view text);

// segment_for_search of a text that arrives in pieces (read from the database a chunk at a
// time), holding only the pieces not cut yet: finish() returns exactly what
// segment_for_search returns for the pieces joined, wherever they were split.
class SearchSegmenter {
 public:
  explicit SearchSegmenter(std::size_t expected_bytes = 0);
  void add(std::string_view piece);
  std::string finish();

 private:
  std::string pending_;
  std::string out_;
};

// The raw token stream of search-mode cutting (white space and punctuation tokens
// included, nothing dropped). Exposed for tests and for the match-expression builder.
std::vector<std::string> cut_for_search(std::string_view text);

// The plain most-probable cut (no search-mode sub-words).
std::vector<std::string> cut_words(std::string_view text);

// True when the word is a dictionary entry with a positive frequency.
bool segment_dictionary_has(std::string_view word);

}  // namespace qm::db
