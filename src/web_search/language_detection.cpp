/*
 * Guesses the language of a text from a cleaned sample. detect_text_language cuts the text, strips
 * markup with the shared patterns, asks CLD2 for its three best languages and takes the first that
 * code_for knows. Chinese is then split into its two written forms by counting characters, and the
 * reliability verdict rests on the language's share, the script and the number of words.
 * clean_markup can also be used alone, on text of any length.
 */
#include "src/web_search/language_detection.h"

#include <cld2/public/compact_lang_det.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace qm::web_search {
namespace {

// RE2's \s, \S, \d and \b know ASCII only; the cleaning rules mean the Unicode classes
// (white space such as U+3000, any decimal digit, letters of every script as word characters).
#define QM_SPACE R"(\t\n\x{0B}\f\r \x{85}\p{Z})"
// Both macros hold the inside of a character class, so the patterns paste them between brackets,
// with "^" in front to negate.
#define QM_WORD R"(\pL\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})"

// The six cleaning patterns, applied in this order; built once and shared.
struct Cleaners {
  // "(?s)" lets a block span lines, and the "\z" branch lets an unclosed fence run to the end of
  // the text.
  RE2 fenced{R"((?s)```.*?(?:```|\z)|~~~.*?(?:~~~|\z))"};
  RE2 inline_code{"`[^`\\n]+`"};
  RE2 links{R"(!?\[([^\]]*)\]\([^)]*\))"};
  // A word boundary before the address: the start, or a non-word character kept by the
  // replacement ("\\1 ").
  RE2 addresses{"(?i)(^|[^" QM_WORD "])(?:https?://|www\\.)[^" QM_SPACE "]+|[^" QM_SPACE
                "]+@[^" QM_SPACE "]+\\.[^" QM_SPACE "]+"};
  // A letter must follow "<" or "</", so a comparison such as "a < b" is left alone.
  RE2 tags{R"(</?[A-Za-z][^>]*>)"};
  // Headings, quotes and list markers count only at a line's start, after at most three blanks,
  // and with a blank behind them; emphasis signs and table bars go anywhere.
  RE2 markers{"(?m)^[" QM_SPACE "]{0,3}(?:#{1,6}|>|[-*+]|\\p{Nd}+[.)])[" QM_SPACE
              "]+|[*_~|]+"};
};
#undef QM_SPACE
#undef QM_WORD

const Cleaners& cleaners() {
  static const Cleaners c;
  return c;
}

// Code points of the first `limit` characters of `text` (invalid bytes end the scan).
std::string first_chars(std::string_view text, size_t limit) {
  // `limit` counts code points, not bytes, and the cut falls between characters: two characters of
  // "né!" are three bytes.
  int32_t i = 0;
  size_t count = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n && count < limit) {
    UChar32 c;
    int32_t before = i;
    U8_NEXT(s, i, n, c);
    if (c < 0) {  // keep the text valid UTF-8 for the detector: drop malformed bytes
      return std::string(text.substr(0, static_cast<size_t>(before)));
    }
    ++count;
  }
  return std::string(text.substr(0, static_cast<size_t>(i)));
}

template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  // Malformed bytes are skipped and the scan goes on, where first_chars stops at them.
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0) f(c);
  }
}

bool is_word_char(UChar32 c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters. Digits are not word characters here.
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0x80 && u_isUAlphabetic(c));
}

bool is_blank_only(std::string_view text) {
  bool blank = true;
  for_each_code_point(text, [&](UChar32 c) {
    if (!u_isUWhiteSpace(c)) blank = false;
  });
  return blank;
}

// The script most of the text's letters are written in.
UScriptCode dominant_script(std::string_view text) {
  std::map<UScriptCode, size_t> counts;
  for_each_code_point(text, [&](UChar32 c) {
    if (!u_isUAlphabetic(c)) return;
    UErrorCode err = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(c, &err);
    if (U_SUCCESS(err) && sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED) ++counts[sc];
  });
  UScriptCode best = USCRIPT_INVALID_CODE;
  size_t best_n = 0;
  // The strict comparison settles a tie in favour of the lower script code. Text without letters
  // yields USCRIPT_INVALID_CODE.
  for (auto& [sc, n] : counts)
    if (n > best_n) best = sc, best_n = n;
  return best;
}

size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  // Counts the steps from a non-letter to a letter, so "don't go" makes three words.
  for_each_code_point(text, [&](UChar32 c) {
    bool w = is_word_char(c);
    if (w && !in_word) ++words;
    in_word = w;
  });
  return words;
}

constexpr std::string_view kSimplified =
    "万与业东个为么书买产们会体关写准务动区华单卖发员国场处备头学实对帮应开张报据数无时显机来样欢气点爱现电种级线经统网见览计认让记设识话该语说请谢车软输边过还这进选钱银长门问难页预题";
constexpr std::string_view kTraditional =
    "來個們備動務區員問單國報場學實寫對幫張愛應據數時書會東業樣機歡氣準為無現產發種級統經網線與華萬處見覽計記設話該認語說請謝識讓買賣車軟輸這進過選還邊銀錢長門開關難電頁預頭題顯體麼點";

bool contains_code_point(std::string_view set, UChar32 c) {
  bool found = false;
  for_each_code_point(set, [&](UChar32 x) { found = found || x == c; });
  return found;
}

std::string chinese_variant(std::string_view text) {
  size_t simplified = 0, traditional = 0;
  for_each_code_point(text, [&](UChar32 c) {
    if (c < 0x3000) return;
    if (contains_code_point(kSimplified, c)) ++simplified;
    if (contains_code_point(kTraditional, c)) ++traditional;
  });
  // A tie, including text with no listed character at all, is taken as simplified.
  return traditional > simplified ? "zh-Hant" : "zh-Hans";
}

// The 23 languages the interface offers, as the detector names them.
std::optional<std::string> code_for(CLD2::Language lang) {
  switch (lang) {
    case CLD2::ARABIC: return "ar";
    case CLD2::CZECH: return "cs";
    case CLD2::DANISH: return "da";
    case CLD2::DUTCH: return "nl";
    case CLD2::ENGLISH: return "en";
    case CLD2::FINNISH: return "fi";
    case CLD2::FRENCH: return "fr";
    case CLD2::GERMAN: return "de";
    case CLD2::HINDI: return "hi";
    case CLD2::INDONESIAN: return "id";
    case CLD2::ITALIAN: return "it";
    case CLD2::JAPANESE: return "ja";
    case CLD2::KOREAN: return "ko";
    case CLD2::POLISH: return "pl";
    case CLD2::PORTUGUESE: return "pt";
    case CLD2::RUSSIAN: return "ru";
    case CLD2::SPANISH: return "es";
    case CLD2::SWEDISH: return "sv";
    case CLD2::THAI: return "th";
    case CLD2::TURKISH: return "tr";
    case CLD2::UKRAINIAN: return "uk";
    case CLD2::VIETNAMESE: return "vi";
    case CLD2::CHINESE:
    // Both of the detector's Chinese codes become "zh", an interim value that detect_text_language
    // replaces by way of chinese_variant.
    case CLD2::CHINESE_T: return "zh";
    default: return std::nullopt;
  }
}

}  // namespace

nlohmann::ordered_json LanguageDetection::to_json() const {
  nlohmann::ordered_json j;
  j["language"] = language ? nlohmann::ordered_json(*language) : nlohmann::ordered_json(nullptr);
  j["confidence"] = confidence;
  j["reliable"] = reliable;
  return j;
}

// The cut comes before the cleaning, so markup counts towards the 2000 characters. A code block
// cut open by it is still removed, as an unclosed fence.
std::string clean_text_for_detection(std::string_view text) { return clean_markup(first_chars(text, 2000)); }

std::string clean_markup(std::string_view text) {
  const Cleaners& c = cleaners();
  std::string s(text);
  // The order matters. Fences go before inline code, which would otherwise match inside "```a```"
  // and leave stray backticks. Links go before addresses, whose pattern runs to the next blank and
  // would swallow the bracketed target before the label could be lifted out.
  RE2::GlobalReplace(&s, c.fenced, " ");
  RE2::GlobalReplace(&s, c.inline_code, " ");
  RE2::GlobalReplace(&s, c.links, "\\1");
  RE2::GlobalReplace(&s, c.addresses, "\\1 ");
  RE2::GlobalReplace(&s, c.tags, " ");
  RE2::GlobalReplace(&s, c.markers, " ");
  return s;
}

LanguageDetection detect_text_language(std::string_view text) {
  const std::string cleaned = clean_text_for_detection(text);
  if (cleaned.empty() || is_blank_only(cleaned)) return {};

  CLD2::Language top3[3];
  int percent3[3];
  int text_bytes = 0;
  bool cld_reliable = false;
  // `true` tells the detector that the input is plain text, not HTML.
  CLD2::ExtDetectLanguageSummary(cleaned.data(), static_cast<int>(cleaned.size()), true, top3,
                                 percent3, &text_bytes, &cld_reliable);

  // The detector ranks every language it knows; keep the best of ours.
  for (int i = 0; i < 3; ++i) {
    auto code = code_for(top3[i]);
    // A language outside the list is passed over, not reported: with an unlisted one at 60 and
    // English at 35, the answer is English with confidence 0.35.
    if (!code) continue;
    LanguageDetection d;
    d.language = *code == "zh" ? chinese_variant(cleaned) : *code;
    d.confidence = std::clamp(percent3[i] / 100.0, 0.0, 1.0);
    // Three words are asked of Latin script only; a Chinese sentence without blanks or punctuation
    // would count as a single word.
    bool enough_words = dominant_script(cleaned) != USCRIPT_LATIN || count_words(cleaned) >= 3;
    d.reliable = d.confidence >= 0.3 && enough_words;
    return d;
  }
  return {};
}

}  // namespace qm::web_search
