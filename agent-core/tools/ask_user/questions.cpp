#include "agent-core/tools/ask_user/questions.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/providers/text_util.h"

namespace qm::agent::tools {
namespace {

using nlohmann::json;
using providers::count_chars;
using providers::decode_utf8;
using providers::is_unicode_whitespace;

constexpr std::size_t kMaxQuestions = 4;
constexpr std::size_t kMaxIdChars = 64;
constexpr std::size_t kMaxQuestionChars = 1000;
constexpr std::size_t kMaxHeaderChars = 12;
constexpr std::size_t kMinOptions = 2;
constexpr std::size_t kMaxOptions = 4;
constexpr std::size_t kMaxLabelChars = 120;
constexpr std::size_t kMaxDescriptionChars = 500;
constexpr std::size_t kMaxAnswerChars = 4000;

constexpr std::string_view kReservedLabels[] = {"other", "chat about this", "none of the above",
                                                "other (type your own)"};

// The argument records as the model sends them: objects, or arrays of field values in order.
struct RawOption {
  static constexpr std::string_view json_name = "RawOption";
  static RawOption read_json(qm::json::Record& r) {
    RawOption o;
    o.label = r.req<std::string>("label");
    o.description = r.or_default<std::optional<std::string>>("description");
    o.recommended = r.or_default<std::optional<bool>>("recommended");
    return o;
  }
  std::string label;
  std::optional<std::string> description;
  std::optional<bool> recommended;
};

struct RawQuestion {
  static constexpr std::string_view json_name = "RawQuestion";
  static RawQuestion read_json(qm::json::Record& r) {
    RawQuestion q;
    q.id = r.req<std::string>("id");
    q.question = r.req<std::string>("question");
    q.header = r.or_default<std::optional<std::string>>("header");
    q.multi = r.or_default<std::optional<bool>>("multi");
    q.options = r.or_default<std::optional<std::vector<RawOption>>>("options");
    return q;
  }
  std::string id;
  std::string question;
  std::optional<std::string> header;
  std::optional<bool> multi;
  std::optional<std::vector<RawOption>> options;
};

struct RawArgs {
  static constexpr std::string_view json_name = "RawArgs";
  static RawArgs read_json(qm::json::Record& r) { return RawArgs{r.req<std::vector<RawQuestion>>("questions")}; }
  std::vector<RawQuestion> questions;
};

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first `limit` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) {
    std::size_t len = 0;
    decode_utf8(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::expected<AskUserQuestion, std::string> validate_question(const RawQuestion& raw,
                                                              const std::vector<AskUserQuestion>& earlier) {
  AskUserQuestion q;
  q.id = collapse_spacing(raw.id);
  if (q.id.empty()) return std::unexpected(std::string("Every question needs a non-empty `id`."));
  if (count_chars(q.id) > kMaxIdChars || !std::all_of(q.id.begin(), q.id.end(), is_id_char))
    return std::unexpected(fmt::format(
        "Question id \"{}\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most {} characters).",
        q.id, kMaxIdChars));
  for (const auto& e : earlier)
    if (e.id == q.id) return std::unexpected(fmt::format("Question id \"{}\" is used more than once.", q.id));

  q.question = clean_block(raw.question);
  if (q.question.empty()) return std::unexpected(fmt::format("Question \"{}\" has empty `question` text.", q.id));
  if (count_chars(q.question) > kMaxQuestionChars)
    return std::unexpected(fmt::format(
        "Question \"{}\" is too long (at most {} characters). Put context in your reply text instead.", q.id,
        kMaxQuestionChars));

  if (raw.header) {
    q.header = non_empty(collapse_spacing(*raw.header));
    if (q.header && count_chars(*q.header) > kMaxHeaderChars)
      return std::unexpected(
          fmt::format("Header \"{}\" of question \"{}\" is longer than {} characters.", *q.header, q.id, kMaxHeaderChars));
  }

  if (raw.options) {
    const std::size_t count = raw.options->size();
    if (count == 0)
      return std::unexpected(fmt::format(
          "Question \"{}\" has an empty `options` array. Omit `options` for an open-ended question.", q.id));
    if (count < kMinOptions || count > kMaxOptions)
      return std::unexpected(fmt::format("Question \"{}\" must offer between {} and {} options (got {}), or omit `options`.",
                                         q.id, kMinOptions, kMaxOptions, count));
    std::vector<std::string> lowered;
    for (const RawOption& ro : *raw.options) {
      AskUserOption o;
      o.label = collapse_spacing(ro.label);
      if (o.label.empty()) return std::unexpected(fmt::format("Question \"{}\" has an option with an empty label.", q.id));
      if (count_chars(o.label) > kMaxLabelChars)
        return std::unexpected(fmt::format(
            "Option \"{}\" of question \"{}\" is too long (at most {} characters). Move detail into `description`.",
            o.label, q.id, kMaxLabelChars));
      std::string lower = unicode_lower(o.label);
      if (std::find(std::begin(kReservedLabels), std::end(kReservedLabels), lower) != std::end(kReservedLabels))
        return std::unexpected(fmt::format(
            "Option \"{}\" of question \"{}\" is reserved: the user can always type their own answer, so remove it.",
            o.label, q.id));
      if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end())
        return std::unexpected(fmt::format("Option \"{}\" appears more than once in question \"{}\".", o.label, q.id));
      lowered.push_back(std::move(lower));
      if (ro.description) {
        o.description = non_empty(clean_block(*ro.description));
        if (o.description && count_chars(*o.description) > kMaxDescriptionChars)
          return std::unexpected(fmt::format(
              "The description of option \"{}\" in question \"{}\" is too long (at most {} characters).", o.label, q.id,
              kMaxDescriptionChars));
      }
      o.recommended = ro.recommended.value_or(false);
      q.options.push_back(std::move(o));
    }
  }

  q.multi = raw.multi.value_or(false) && !q.options.empty();
  const auto recommended =
      static_cast<std::size_t>(std::count_if(q.options.begin(), q.options.end(), [](const auto& o) { return o.recommended; }));
  if (recommended > 1 && !q.multi)
    return std::unexpected(
        fmt::format("Question \"{}\" marks {} options as recommended; mark at most one.", q.id, recommended));
  std::stable_partition(q.options.begin(), q.options.end(), [](const auto& o) { return o.recommended; });
  for (std::size_t i = 0; i < q.options.size(); ++i) q.options[i].id = "o" + std::to_string(i + 1);
  return q;
}

json answered_json(const AnsweredQuestion& a) {
  json o = json::object();
  o["id"] = a.id;
  o["question"] = a.question;
  if (!a.selected.empty()) o["selected"] = a.selected;
  if (a.free_text) o["free_text"] = *a.free_text;
  if (a.note) o["note"] = *a.note;
  if (a.skipped) o["skipped"] = true;
  return o;
}

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string collapse_spacing(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    std::size_t len = 0;
    const char32_t cp = decode_utf8(text, pos, len);
    if (is_unicode_whitespace(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

std::string clean_block(std::string_view text) {
  std::string no_cr;
  no_cr.reserve(text.size());
  for (char c : text)
    if (c != '\r') no_cr += c;
  return std::string(providers::trim_unicode(no_cr));
}

std::expected<std::vector<AskUserQuestion>, std::string> validate_ask_user_args(const json& args) {
  const json* source = &args;
  json reparsed;
  if (args.is_object()) {
    auto it = args.find("questions");
    if (it != args.end() && it->is_string()) {
      try {
        reparsed = args;
        reparsed["questions"] = qm::json::parse_value(it->get_ref<const std::string&>());
        source = &reparsed;
      } catch (const std::exception& e) {
        return std::unexpected(std::string("`questions` must be an array of question objects: ") + e.what());
      }
    }
  }
  RawArgs raw;
  try {
    raw = qm::json::read<RawArgs>(*source);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Invalid ask_user arguments: ") + e.what() +
                           ". Expected {\"questions\": [{\"id\", \"question\", \"options\"?}]}.");
  }
  if (raw.questions.empty() || raw.questions.size() > kMaxQuestions)
    return std::unexpected(
        fmt::format("Ask between 1 and {} questions per call (got {}).", kMaxQuestions, raw.questions.size()));
  std::vector<AskUserQuestion> out;
  for (const RawQuestion& rq : raw.questions) {
    auto q = validate_question(rq, out);
    if (!q) return std::unexpected(std::move(q.error()));
    out.push_back(std::move(*q));
  }
  return out;
}

std::vector<AnsweredQuestion> build_answered_questions(const std::vector<AskUserQuestion>& questions,
                                                       const std::vector<AskUserAnswer>& answers) {
  std::vector<AnsweredQuestion> out;
  for (const AskUserQuestion& q : questions) {
    AnsweredQuestion a{q.id, q.question, {}, std::nullopt, std::nullopt, false};
    auto match = std::find_if(answers.begin(), answers.end(), [&](const auto& x) { return x.question_id == q.id; });
    if (match != answers.end()) {
      const auto& picked = match->selected;
      for (const AskUserOption& o : q.options)
        if (std::find(picked.begin(), picked.end(), o.id) != picked.end()) a.selected.push_back(o.label);
      if (!q.multi && a.selected.size() > 1) {
        // A single-choice question keeps the first pick in the user's own order.
        for (const std::string& id : picked) {
          auto opt = std::find_if(q.options.begin(), q.options.end(), [&](const auto& o) { return o.id == id; });
          if (opt != q.options.end()) {
            a.selected = {opt->label};
            break;
          }
        }
      }
      std::optional<std::string> text;
      if (match->text) text = non_empty(clean_block(*match->text));
      if (text && count_chars(*text) > kMaxAnswerChars) text = first_chars(*text, kMaxAnswerChars);
      if (!a.selected.empty()) a.note = std::move(text);
      else a.free_text = std::move(text);
    }
    a.skipped = a.selected.empty() && !a.free_text;
    out.push_back(std::move(a));
  }
  return out;
}

std::string compose_ask_user_result(const std::vector<AskUserQuestion>& questions, const AskUserOutcome& outcome) {
  auto answered_list = [&] {
    json list = json::array();
    for (const auto& a : build_answered_questions(questions, outcome.answers)) list.push_back(answered_json(a));
    return list;
  };
  switch (outcome.status) {
    case AskUserStatus::Answered: {
      const auto answered = build_answered_questions(questions, outcome.answers);
      const bool any = std::any_of(answered.begin(), answered.end(), [](const auto& a) { return !a.skipped; });
      const bool all = std::all_of(answered.begin(), answered.end(), [](const auto& a) { return !a.skipped; });
      std::string headline;
      if (!any)
        headline =
            "The user submitted without answering any question. This is not consent: do not assume answers, and do not "
            "ask the same questions again with ask_user.";
      else if (all)
        headline = "The user answered your questions. Continue with their answers in mind.";
      else
        headline =
            "The user answered your questions. Skipped questions are not consent: do not assume an answer for them.";
      json list = json::array();
      for (const auto& a : answered) list.push_back(answered_json(a));
      return headline + "\n" + compact(json{{"answers", std::move(list)}, {"status", "answered"}});
    }
    case AskUserStatus::Discuss:
      return "The user wants to discuss these questions in chat instead of answering them here. Do not call ask_user "
             "again for them: reply in plain text and end your turn so the user can respond.\n" +
             compact(json{{"answers", answered_list()}, {"status", "discuss"}});
    case AskUserStatus::Declined:
      return "The user dismissed the questions without answering. This is not consent. Do not ask them again with "
             "ask_user: continue with what you know and state the assumptions you make, or ask in plain text and end "
             "your turn.\n" +
             compact(json{{"status", "declined"}});
    case AskUserStatus::Cancelled:
      break;
  }
  return "The questions closed before the user answered.\n" + compact(json{{"status", "cancelled"}});
}

std::string_view to_string(AskUserStatus status) {
  switch (status) {
    case AskUserStatus::Answered: return "answered";
    case AskUserStatus::Discuss: return "discuss";
    case AskUserStatus::Declined: return "declined";
    case AskUserStatus::Cancelled: break;
  }
  return "cancelled";
}

AskUserAnswer AskUserAnswer::read_json(qm::json::Record& r) {
  AskUserAnswer a;
  a.question_id = r.req<std::string>("question_id");
  a.selected = r.or_default<std::vector<std::string>>("selected");
  a.text = r.or_default<std::optional<std::string>>("text");
  return a;
}

}  // namespace qm::agent::tools
