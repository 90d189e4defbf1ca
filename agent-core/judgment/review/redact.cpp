#include "agent-core/judgment/review/redact.h"

#include <memory>
#include <vector>

#include <re2/re2.h>

namespace qm::review {
namespace {

// A value ends at white space, a quote, a backslash (a JSON escape) or a shell separator.
const std::string kValue = R"([^\s"'\\&;|]+)";

struct Rule {
  std::unique_ptr<RE2> re;
  std::string rewrite;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> kRules = [] {
    std::vector<Rule> r;
    auto add = [&r](const std::string& pattern, std::string rewrite) {
      r.push_back(Rule{std::make_unique<RE2>(pattern), std::move(rewrite)});
    };
    // Bearer and basic credentials in headers or text.
    add(R"((?i)\b(bearer|basic)(\s+))" + kValue, R"(\1\2[REDACTED])");
    // NAME=value and "Name: value" where the name says it is a secret ...
    add(R"((?i)\b([A-Za-z0-9_.-]*(?:key|secret|token|password|passwd|credential)[A-Za-z0-9_.-]*)(=|:[ \t]*))" + kValue,
        R"(\1\2[REDACTED])");
    // ... and the option form "--name value".
    add(R"((?i)((?:^|\s)--?[A-Za-z0-9_.-]*(?:key|secret|token|password|passwd|credential)[A-Za-z0-9_.-]*)(\s+))" + kValue,
        R"(\1\2[REDACTED])");
    // Token shapes of common services.
    add(R"(\b(sk-[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|glpat-[A-Za-z0-9_-]{16,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}))",
        "[REDACTED]");
    // Passwords inside URLs: scheme://user:password@host
    add(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^\s:/@"]+:)[^\s@/"]+@)", R"(\1[REDACTED]@)");
    return r;
  }();
  return kRules;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  for (const auto& r : rules()) RE2::GlobalReplace(&out, *r.re, r.rewrite);
  return out;
}

}  // namespace qm::review
