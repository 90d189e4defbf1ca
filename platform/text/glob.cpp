#include "platform/text/glob.h"

#include <algorithm>

namespace qm::text {
namespace {

using Token = Glob::Token;
using Kind = Token::Kind;

constexpr std::size_t kMaxAlternatives = 4096;
constexpr std::uint32_t kSlash = '/';

// One character of `s` at `i` (advancing `i`): a code point, or a stray byte mapped above the
// Unicode range so that it only ever equals itself.
std::uint32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x110000u + b0;
  }
  std::uint32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0x110000u + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// Splits "{a,b}" alternatives into whole patterns. Braces inside a class or after a backslash
// are plain characters.
std::expected<std::vector<std::string>, std::string> expand_braces(std::string_view p) {
  // Find the first top-level "{" that is not escaped or inside a class.
  std::size_t open = std::string_view::npos;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && (p[i + 1] == '!' || p[i + 1] == '^')) ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
      continue;
    }
    if (c == '{') {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return std::vector<std::string>{std::string(p)};
  // Its matching "}" and the top-level commas between them.
  std::vector<std::size_t> commas;
  std::size_t close = std::string_view::npos;
  int depth = 0;
  in_class = false;
  for (std::size_t i = open + 1; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && (p[i + 1] == '!' || p[i + 1] == '^')) ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) {
        close = i;
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      commas.push_back(i);
    }
  }
  if (close == std::string_view::npos) return std::unexpected(std::string("unclosed alternate group; missing '}'"));
  std::vector<std::string> out;
  const std::string_view head = p.substr(0, open);
  const std::string_view tail = p.substr(close + 1);
  std::size_t start = open + 1;
  commas.push_back(close);
  for (std::size_t end : commas) {
    std::string joined = std::string(head);
    joined += p.substr(start, end - start);
    joined += tail;
    auto more = expand_braces(joined);
    if (!more) return more;
    for (auto& s : *more) out.push_back(std::move(s));
    if (out.size() > kMaxAlternatives) return std::unexpected(std::string("too many alternatives"));
    start = end + 1;
  }
  return out;
}

Token make_token(Kind kind) {
  Token t;
  t.kind = kind;
  return t;
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view p, const GlobOptions& options) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      std::size_t run = 1;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      const bool starts_component = i == 0 || p[i - 1] == '/';
      const bool ends_component = i + run == p.size() || p[i + run] == '/';
      if (run >= 2 && starts_component && ends_component) {
        if (i + run == p.size()) {
          out.push_back(make_token(Kind::AnyAll));
          i += run;
        } else {
          out.push_back(make_token(Kind::AnyDirs));
          i += run + 1;  // the "/" after it belongs to the token
        }
      } else {
        out.push_back(make_token(options.literal_separator ? Kind::Star : Kind::AnyAll));
        i += run;
      }
      continue;
    }
    if (c == '?') {
      out.push_back(make_token(Kind::Any));
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected(std::string("dangling '\\'"));
      ++i;
      Token t = make_token(Kind::Char);
      t.ch = next_char(p, i);
      out.push_back(std::move(t));
      continue;
    }
    if (c == '[') {
      Token t = make_token(Kind::Class);
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (p[j] == '\\' && j + 1 < p.size()) ++j;
        const std::uint32_t lo = next_char(p, j);
        std::uint32_t hi = lo;
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          ++j;
          if (p[j] == '\\' && j + 1 < p.size()) ++j;
          hi = next_char(p, j);
          if (hi < lo) return std::unexpected("invalid range; '" + std::string(p.substr(i, j - i)) + "' is out of order");
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return std::unexpected(std::string("unclosed character class; missing ']'"));
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    Token t = make_token(Kind::Char);
    t.ch = next_char(p, i);
    out.push_back(std::move(t));
  }
  return out;
}

bool all_chars(const std::vector<Token>& t, std::size_t from, std::size_t to, std::string& literal) {
  for (std::size_t k = from; k < to; ++k) {
    if (t[k].kind != Kind::Char || t[k].ch >= 0x110000u) return false;
    const std::uint32_t cp = t[k].ch;
    if (cp < 0x80) {
      literal += static_cast<char>(cp);
    } else if (cp < 0x800) {
      literal += static_cast<char>(0xC0 | (cp >> 6));
      literal += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      literal += static_cast<char>(0xE0 | (cp >> 12));
      literal += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      literal += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      literal += static_cast<char>(0xF0 | (cp >> 18));
      literal += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      literal += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      literal += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

bool class_has(const Token& t, std::uint32_t c) {
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

bool skippable(Kind k) { return k == Kind::Star || k == Kind::AnyDirs || k == Kind::AnyAll; }

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern, GlobOptions options) {
  Glob g;
  g.pattern_ = std::string(pattern);
  g.options_ = options;
  auto expanded = expand_braces(pattern);
  if (!expanded) return std::unexpected(expanded.error());
  for (const std::string& alt : *expanded) {
    auto tokens = tokenize(alt, options);
    if (!tokens) return std::unexpected(tokens.error());
    Alternative a;
    a.tokens = std::move(*tokens);
    const auto& t = a.tokens;
    std::string lit;
    if (t.size() == 1 && t[0].kind == Kind::AnyAll) {
      a.fast = Fast::Everything;
    } else if (all_chars(t, 0, t.size(), lit)) {
      a.fast = Fast::Literal;
      a.literal = std::move(lit);
    } else if (!t.empty() && t[0].kind == Kind::Star && all_chars(t, 1, t.size(), lit = {})) {
      a.fast = Fast::Suffix;
      a.literal = std::move(lit);
    } else if (!t.empty() && t.back().kind == Kind::Star && all_chars(t, 0, t.size() - 1, lit = {})) {
      a.fast = Fast::Prefix;
      a.literal = std::move(lit);
    }
    g.alternatives_.push_back(std::move(a));
  }
  return g;
}

bool Glob::matches(std::string_view text) const {
  for (const Alternative& a : alternatives_)
    if (match_alternative(a, text)) return true;
  return false;
}

bool Glob::match_alternative(const Alternative& a, std::string_view text) const {
  const bool sep = options_.literal_separator;
  switch (a.fast) {
    case Fast::Everything:
      return true;
    case Fast::Literal:
      return text == a.literal;
    case Fast::Suffix:
      return text.size() >= a.literal.size() && text.ends_with(a.literal) &&
             (!sep || text.substr(0, text.size() - a.literal.size()).find('/') == std::string_view::npos);
    case Fast::Prefix:
      return text.starts_with(a.literal) && (!sep || text.find('/', a.literal.size()) == std::string_view::npos);
    case Fast::None:
      break;
  }
  // The set of token positions the text so far can stand at; position n accepts.
  const auto& t = a.tokens;
  const std::size_t n = t.size();
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  auto close = [&](std::vector<char>& s) {
    for (std::size_t k = 0; k < n; ++k)
      if (s[k] && skippable(t[k].kind)) s[k + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t c = next_char(text, i);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!cur[k]) continue;
      const Token& tok = t[k];
      switch (tok.kind) {
        case Kind::Char:
          if (tok.ch == c) next[k + 1] = 1, any = true;
          break;
        case Kind::Any:
          if (!(sep && c == kSlash)) next[k + 1] = 1, any = true;
          break;
        case Kind::Class:
          if (!(sep && c == kSlash) && class_has(tok, c)) next[k + 1] = 1, any = true;
          break;
        case Kind::Star:
          if (!(sep && c == kSlash)) next[k] = 1, any = true;
          break;
        case Kind::AnyAll:
          next[k] = 1, any = true;
          break;
        case Kind::AnyDirs:
          next[k] = 1, any = true;
          if (c == kSlash) next[k + 1] = 1;
          break;
      }
    }
    if (!any) return false;
    close(next);
    cur.swap(next);
  }
  return cur[n] != 0;
}

std::expected<std::optional<IgnoreRule>, std::string> parse_ignore_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Trailing blanks go unless the last one is escaped.
  while (!line.empty() && line.back() == ' ') {
    std::size_t slashes = 0;
    for (std::size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++slashes;
    if (slashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  IgnoreRule rule{};
  if (!line.empty() && line.front() == '!') {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    rule.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.find('/') != std::string_view::npos) {
    rule.anchored = true;
    if (line.front() == '/') line.remove_prefix(1);
  }
  if (line.empty()) return std::nullopt;
  auto g = Glob::compile(line);
  if (!g) return std::unexpected(g.error());
  rule.glob = std::move(*g);
  return rule;
}

bool ignore_rule_matches(const IgnoreRule& rule, std::string_view rel, std::string_view name, bool is_dir) {
  if (rule.dir_only && !is_dir) return false;
  return rule.glob.matches(rule.anchored ? rel : name);
}

}  // namespace qm::text
