#pragma once
// Detection of the language a text is written in, limited to the interface's 23 languages.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::web_search {

struct LanguageDetection {
  std::optional<std::string> language;  // "en", "zh-Hans", ...; empty when none was found
  double confidence = 0.0;              // 0..1; 0 when none was found
  bool reliable = false;

  nlohmann::ordered_json to_json() const;
};

// Never fails. Looks at the first 2000 characters only, after stripping code, links,
// addresses, tags and Markdown markers that would skew the detector.
LanguageDetection detect_text_language(std::string_view text);

// The cleaning step on its own (exposed for tests).
std::string clean_text_for_detection(std::string_view text);

// The six cleaning patterns over the whole text (code, links, addresses, tags and Markdown
// markers become blanks or their visible text); search keywords start from the same text.
std::string clean_markup(std::string_view text);

}  // namespace qm::web_search
