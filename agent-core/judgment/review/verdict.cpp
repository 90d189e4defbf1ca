/*
 * Turns a reviewer model's reply into a verdict, and the message of a failed call into a retry
 * class and a text that can be shown. The answer is parsed whole and, failing that, from one
 * opening brace after another. The object found is read so that doubt falls on the strict side: no
 * recognizable outcome is an error, a missing risk reads as high, and critical overrides an allow.
 * reply_looks_truncated shares the brace scan but strips the reasoning itself, while
 * parse_judge_verdict expects that to have been done. The functions share no state, so their order
 * does not matter.
 */
#include "agent-core/judgment/review/verdict.h"

#include <algorithm>
#include <array>

#include "agent-core/providers/routes.h"
#include "agent-core/providers/text_util.h"
#include "agent-core/providers/thinking.h"
#include "platform/json/capped.h"
#include "platform/text/ascii.h"

namespace qm::review {
namespace {

using Json = nlohmann::json;

// Words split at Unicode white space, joined by single blanks.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 1;
    char32_t cp = providers::decode_utf8(text, pos, len);
    if (providers::is_unicode_whitespace(cp)) {
      // A word is flushed when white space follows it, so leading blanks and runs of blanks add
      // nothing: "  a \n b " gives "a b".
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
    } else {
      // The original bytes are copied, not re-encoded from the code point.
      word.append(text.substr(pos, len));
    }
    pos += len;
  }
  // The last word has no white space after it when the text ends right there, so it is flushed
  // here.
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Counts code points, not bytes, so the cut never falls inside a well-formed UTF-8 sequence. A
// text shorter than n comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    std::size_t len = 1;
    providers::decode_utf8(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

// From the "{" at `start`: the index of the "}" that closes it, skipping braces inside JSON
// strings; none when the text ends first, or once objects nest as deep as no parse reads (such
// a candidate could never be read, and stopping there keeps the scans from all the braces of a
// deeply nested reply linear in its length).
std::optional<std::size_t> closing_brace(std::string_view text, std::size_t start) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash shields exactly one following character: in "a\"b" the inner quote does not
      // end the string, while after "\\" the next quote does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (++depth >= qm::json::kMaxDepth) return std::nullopt;
    } else if (c == '}') {
      // For {"a":{"b":1}} the depth runs 1, 2, 1, 0, and the index of the last brace is returned.
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Malformed text and valid JSON that is not an object both give none. Exceptions are off, so a bad
// reply shows up as a discarded value and not as a throw.
std::optional<Json> parse_object(std::string_view text) {
  Json j = qm::json::parse_capped(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A member of another type counts as missing, so a number or null under "risk_level" falls back to
// the caller's default.
std::optional<std::string> string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Compares whole runs of digits, so "http 503:" matches 503 but "15030" and "5000" do not.
bool has_three_digit_status(std::string_view lowered, std::initializer_list<std::string_view> codes) {
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (lowered[i] >= '0' && lowered[i] <= '9') {
      std::size_t j = i;
      while (j < lowered.size() && lowered[j] >= '0' && lowered[j] <= '9') ++j;
      std::string_view run = lowered.substr(i, j - i);
      if (run.size() == 3 && std::find(codes.begin(), codes.end(), run) != codes.end()) return true;
      // Jumping past the whole run keeps its tail from being read as a number of its own.
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

std::string_view to_text(VerdictOutcome outcome) { return outcome == VerdictOutcome::Allow ? "allow" : "deny"; }

std::string_view to_text(VerdictParseError error) {
  return error == VerdictParseError::NoJsonObject ? "the reviewer returned no JSON object"
                                                  : "the reviewer returned no valid outcome";
}

std::expected<JudgeVerdict, VerdictParseError> parse_judge_verdict(std::string_view answer) {
  std::string trimmed(providers::trim_unicode(answer));
  // A reply that is nothing but the object is read in this first attempt; the loop below handles
  // prose, code fences or an array around it.
  std::optional<Json> obj = parse_object(trimmed);
  for (std::size_t from = 0; !obj;) {
    std::size_t open = trimmed.find('{', from);
    if (open == std::string::npos) return std::unexpected(VerdictParseError::NoJsonObject);
    // A brace that is never closed or encloses no valid JSON is skipped, and the search goes on
    // one character later. In "use {x}: {"outcome":"deny"}" the first candidate fails to parse and
    // the second is taken.
    if (auto close = closing_brace(trimmed, open)) obj = parse_object(std::string_view(trimmed).substr(open, *close - open + 1));
    from = open + 1;
  }

  auto outcome_text = string_member(*obj, "outcome");
  // The first object that parses is final: if it lacks an outcome, later objects in the answer are
  // not tried.
  if (!outcome_text) return std::unexpected(VerdictParseError::NoValidOutcome);
  std::string outcome = text::ascii_lower(text::trim_ascii(*outcome_text));
  JudgeVerdict v;
  if (outcome == "allow") {
    v.outcome = VerdictOutcome::Allow;
  } else if (outcome == "deny" || outcome == "block") {
    v.outcome = VerdictOutcome::Deny;
  } else {
    return std::unexpected(VerdictParseError::NoValidOutcome);
  }

  // Set before the member is read, so a missing or unknown risk, as well as a literal "high",
  // stays High.
  v.risk_level = permission::RiskLevel::High;
  if (auto risk = string_member(*obj, "risk_level")) {
    std::string r = text::ascii_lower(text::trim_ascii(*risk));
    if (r == "low") v.risk_level = permission::RiskLevel::Low;
    if (r == "medium") v.risk_level = permission::RiskLevel::Medium;
    if (r == "critical") v.risk_level = permission::RiskLevel::Critical;
  }
  // Must come after both the outcome and the risk are read:
  // {"outcome":"allow","risk_level":"critical"} ends as Deny.
  if (v.risk_level == permission::RiskLevel::Critical) v.outcome = VerdictOutcome::Deny;

  v.user_authorization = permission::UserAuthorization::Unknown;
  if (auto auth = string_member(*obj, "user_authorization")) {
    std::string a = text::ascii_lower(text::trim_ascii(*auth));
    if (a == "low") v.user_authorization = permission::UserAuthorization::Low;
    if (a == "medium") v.user_authorization = permission::UserAuthorization::Medium;
    if (a == "high") v.user_authorization = permission::UserAuthorization::High;
  }

  // White space is collapsed before the cut, so the 300 characters are counted on the text as it
  // will be shown.
  if (auto rationale = string_member(*obj, "rationale")) v.rationale = first_chars(collapse_whitespace(*rationale), 300);
  return v;
}

bool reply_looks_truncated(std::string_view reply) {
  if (reply.find("<think>") != std::string_view::npos && reply.find("</think>") == std::string_view::npos) return true;
  auto extracted = providers::extract_thinking_blocks(reply);
  // A reply that is all reasoning has no answer left once the thinking blocks are taken out.
  if (providers::is_blank(extracted.answer)) return true;
  auto open = extracted.answer.find('{');
  // Prose without a brace counts as complete; parse_judge_verdict then reports it as NoJsonObject.
  if (open == std::string::npos) return false;
  return !closing_brace(extracted.answer, open).has_value();
}

std::string blocked_action_notice(const JudgeVerdict& verdict) {
  return "Auto-review blocked this action: " +
         (verdict.rationale.empty() ? std::string("the action was judged too risky for what the user asked")
                                    : verdict.rationale) +
         " Do not tunnel the same action through another path or tool; use a safer alternative or ask the user.";
}

std::string sanitize_judge_error(std::string_view message) {
  std::string text(message);
  std::string lowered = text::ascii_lower(text);
  // npos is the largest size_t, so the minimum is the earlier of the two markers, or npos when
  // neither occurs. Lowering ASCII letters keeps the length, which makes the index valid in the
  // original text too.
  std::size_t cut = std::min(lowered.find("<!doctype"), lowered.find("<html"));
  if (cut != std::string::npos) {
    auto rtrim = [](std::string& s) {
      std::size_t len = s.size();
      while (len > 0) {
        // Steps back over UTF-8 continuation bytes to the start of the last character, since white
        // space such as U+00A0 takes more than one byte.
        std::size_t start = len - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t l = 1;
        if (!providers::is_unicode_whitespace(providers::decode_utf8(s, start, l))) break;
        len = start;
      }
      s.resize(len);
    };
    std::string prefix = text.substr(0, cut);
    rtrim(prefix);
    constexpr std::string_view kWithMessage = "with message:";
    // Drops the lead-in that would otherwise dangle: "HTTP 502 with message: <html>..." becomes
    // "HTTP 502 (the server returned an HTML error page)".
    if (prefix.size() >= kWithMessage.size() && text::ascii_lower(prefix.substr(prefix.size() - kWithMessage.size())) == kWithMessage)
      prefix.resize(prefix.size() - kWithMessage.size());
    rtrim(prefix);
    while (!prefix.empty() && prefix.back() == ':') prefix.pop_back();
    rtrim(prefix);
    text = prefix + " (the server returned an HTML error page)";
  }
  // Also removes the leading blank left when the HTML page started the message and the prefix is
  // empty.
  text = collapse_whitespace(text);
  if (providers::count_chars(text) > 300) {
    text = first_chars(text, 300);
    while (!text.empty() && (text.back() == ' ')) text.pop_back();
    text += "\u2026";
  }
  return text;
}

JudgeErrorClass judge_error_class(std::string_view message) {
  std::string lowered = text::ascii_lower(message);
  // Tested first, so that a reply cut off by its token limit is reported as OutputBudget even if
  // the message also holds a status code or a phrase from the list below.
  if (lowered.find("finish_reason=length") != std::string::npos) return JudgeErrorClass::OutputBudget;
  if (has_three_digit_status(lowered, {"429", "500", "502", "503", "504", "529"})) return JudgeErrorClass::Transient;
  static constexpr std::array<std::string_view, 15> kPhrases = {
      "rate limit", "rate_limit", "too many requests", "overloaded", "internal server error",
      "bad gateway", "service unavailable", "gateway timeout", "timed out", "timeout",
      "connection", "connect error", "dns", "network", "temporarily"};
  for (auto phrase : kPhrases)
    if (lowered.find(phrase) != std::string::npos) return JudgeErrorClass::Transient;
  // Whatever matches no code and no phrase counts as Rejected.
  return JudgeErrorClass::Rejected;
}

std::vector<Json> judge_extra_candidates(std::string_view provider_type, const std::optional<std::string>& api_style) {
  // Provider types without a known route get no candidates, before any list is consulted.
  if (!providers::resolve_provider_route(provider_type)) return {};
  static constexpr std::array<std::string_view, 3> kEfforts = {"none", "minimal", "low"};
  static constexpr std::array<std::string_view, 26> kEffortTypes = {
      "galadriel", "minimax", "minimax_cn", "github_models", "fireworks", "nvidia", "huggingface",
      "cerebras", "lmstudio", "gpustack", "ovms", "zhipu", "yi", "baichuan", "dashscope", "stepfun",
      "doubao", "hunyuan", "tencent_cloud_ti", "baidu_cloud", "siliconflow", "modelscope", "xirang",
      "mimo", "openrouter", "azure"};
  std::vector<Json> out;
  if (provider_type == "openai" || provider_type == "custom_openai") {
    bool chat = api_style && *api_style == "chat_completions";
    // The two API styles take the effort in different shapes: {"reasoning_effort":"none"} for chat
    // completions, {"reasoning":{"effort":"none"}} otherwise, including when no style is set.
    for (auto e : kEfforts) out.push_back(chat ? Json{{"reasoning_effort", e}} : Json{{"reasoning", {{"effort", e}}}});
    return out;
  }
  if (std::find(kEffortTypes.begin(), kEffortTypes.end(), provider_type) != kEffortTypes.end()) {
    for (auto e : kEfforts) out.push_back(Json{{"reasoning_effort", e}});
    return out;
  }
  if (provider_type == "anthropic" || provider_type == "custom_anthropic") {
    out.push_back(Json{{"thinking", {{"type", "disabled"}}}});
    out.push_back(Json{{"thinking", {{"type", "between_tools"}}}});
    out.push_back(Json{{"thinking", {{"type", "adaptive"}, {"display", "omitted"}}}});
    return out;
  }
  // Routes that match none of the branches leave with an empty list.
  if (provider_type == "ollama") out.push_back(Json{{"think", false}});
  return out;
}

}  // namespace qm::review
