/*
 * Turns one command text into screening facts by walking its tree-sitter syntax tree several
 * times. parse_bash builds the tree with the thread's parser and hands the root to a Reduction,
 * whose walks collect flags, redirections and byte regions. The order counts: redirect_walk must
 * finish before stray_redirect_chars and separating_newline, since these scan the raw text and
 * need its regions to tell shell syntax from quoted data. The facts hold copied strings and
 * offsets, no tree nodes, so they outlive the tree.
 */
#include "agent-core/judgment/bash/bash_ast.h"

#include <tree_sitter/api.h>

#include <cstring>
#include <memory>
#include <utility>

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace qm::bash {

// Depends on the numeric codes of the enum, so renumbering the kinds changes the answer.
// CatHeredocToFile (9) gives false here; the output redirect that goes with it is recorded as an
// entry of its own.
bool writes_file(RedirectKind kind) { return static_cast<int>(kind) <= 5; }

namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// One parser per thread; a parser that refused the grammar is not kept, so the next call tries
// again.
TSParser* thread_parser() {
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser;
  if (!parser) {
    std::unique_ptr<TSParser, ParserDeleter> fresh(ts_parser_new());
    if (!fresh || !ts_parser_set_language(fresh.get(), tree_sitter_bash())) return nullptr;
    parser = std::move(fresh);
  }
  return parser.get();
}

// Compares the grammar's type name, which anonymous tokens have too (a && token has the type
// "&&"), so callers that care about the difference must test it themselves.
bool kind_is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

std::string_view node_text(TSNode n, std::string_view text) {
  // The offsets are clamped so that substr cannot throw: with 10 bytes of text, a node spanning 8
  // to 12 gives the two bytes from 8. The result is a view into the command text.
  std::size_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > text.size()) s = text.size();
  if (e > text.size()) e = text.size();
  if (e < s) e = s;
  return text.substr(s, e - s);
}

ByteRange range_of(TSNode n) { return {ts_node_start_byte(n), ts_node_end_byte(n)}; }

// Error recovery leaves two traces: missing nodes, which the parser inserted without any text, and
// error nodes, whose symbol is the largest value of the unsigned TSSymbol, hence the cast of -1.
bool is_error_or_missing(TSNode n) {
  return ts_node_is_missing(n) || ts_node_symbol(n) == static_cast<TSSymbol>(-1) || kind_is(n, "ERROR");
}

std::vector<TSNode> children(TSNode n) {
  std::vector<TSNode> out;
  uint32_t count = ts_node_child_count(n);
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(ts_node_child(n, i));
  return out;
}

// Pre-order over the node and all its descendants (named and anonymous, in source order),
// without recursion so that deeply nested commands cannot exhaust the stack. The visitor
// returns false to stop the walk.
template <class Visit>
void walk(TSNode root, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool stop = false;
  while (!stop) {
    if (!visit(ts_tree_cursor_current_node(&cursor))) break;
    // Down first, then sideways, then up until some ancestor has a next sibling. For a root with
    // children A and B, where A holds a, the visits are root, A, a, B; the failed step up from the
    // root then ends the walk.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (true) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        stop = true;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
}

// A word holding one of these may be quoted, escaped or expanded by the shell, so its raw text
// need not be its value. The tilde is absent because resolve_target handles it separately.
constexpr std::string_view kWordSpecials = "\"$'*?[\\`{";

bool has_special(std::string_view s) { return s.find_first_of(kWordSpecials) != std::string_view::npos; }

bool in_any(const std::vector<ByteRange>& regions, std::size_t pos) {
  for (const auto& r : regions)
    if (pos >= r.start && pos < r.end) return true;
  return false;
}

bool is_literal_kind(TSNode n) {
  static constexpr const char* kinds[] = {"string",      "comment",      "raw_string",
                                          "heredoc_body", "ansi_c_string", "translated_string"};
  for (const char* k : kinds)
    if (kind_is(n, k)) return true;
  return false;
}

RedirectTarget resolve_target(TSNode target, std::string_view text) {
  std::string_view t = node_text(target, text);
  std::string literal;
  if (kind_is(target, "raw_string")) {
    // The size test comes first so that front and back are not called on an empty view, and so
    // that a lone quote is not taken for both ends.
    if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return DynamicTarget{};
    literal = std::string(t.substr(1, t.size() - 2));
  } else if (kind_is(target, "string")) {
    uint32_t named = ts_node_named_child_count(target);
    for (uint32_t i = 0; i < named; ++i)
      if (!kind_is(ts_node_named_child(target, i), "string_content")) return DynamicTarget{};
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return DynamicTarget{};
    std::string_view inner = t.substr(1, t.size() - 2);
    if (inner.find_first_of("$`") != std::string_view::npos) return DynamicTarget{};
    literal = std::string(inner);
  } else if (kind_is(target, "number")) {
    literal = std::string(t);
  } else if (kind_is(target, "word")) {
    if (has_special(t)) return DynamicTarget{};
    // ~name depends on that user's home folder and is dynamic; ~ and ~/x stay literal, with the
    // tilde left unexpanded.
    if (!t.empty() && t.front() == '~' && t != "~" && !t.starts_with("~/")) return DynamicTarget{};
    literal = std::string(t);
  } else {
    return DynamicTarget{};
  }
  // A LiteralTarget built here is never empty: an empty quoted target ends up dynamic.
  if (literal.empty()) return DynamicTarget{};
  return LiteralTarget{std::move(literal)};
}

RedirectKind kind_for_operator(std::string_view op) {
  if (op == ">") return RedirectKind::Write;
  if (op == ">>") return RedirectKind::Append;
  if (op == ">|") return RedirectKind::Clobber;
  if (op == "&>") return RedirectKind::WriteAll;
  if (op == "&>>") return RedirectKind::AppendAll;
  // Provisional: file_redirect turns this into FdDup once it sees a number or - as the target.
  if (op == ">&") return RedirectKind::DupWrite;
  if (op == ">&-" || op == "<&-") return RedirectKind::FdDup;
  if (op == "<") return RedirectKind::Read;
  return RedirectKind::Other;
}

bool is_output_file_redirect(TSNode n, std::string_view text) {
  if (!kind_is(n, "file_redirect")) return false;
  for (TSNode c : children(n)) {
    if (ts_node_is_named(c)) continue;
    std::string_view op = node_text(c, text);
    return op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>";
  }
  return false;
}

// A heredoc fed to `cat` whose statement also sends output to a file writes that file.
bool heredoc_feeds_cat_to_file(TSNode heredoc, std::string_view text) {
  TSNode parent = ts_node_parent(heredoc);
  if (ts_node_is_null(parent) || !kind_is(parent, "redirected_statement")) return false;
  TSNode body = ts_node_child_by_field_name(parent, "body", 4);
  if (ts_node_is_null(body) || !kind_is(body, "command")) return false;
  TSNode name = ts_node_child_by_field_name(body, "name", 4);
  if (ts_node_is_null(name) || node_text(name, text) != "cat") return false;
  for (TSNode c : children(parent))
    if (is_output_file_redirect(c, text)) return true;
  for (TSNode c : children(heredoc))
    if (is_output_file_redirect(c, text)) return true;
  return false;
}

// Working state of one parse. text must be the string the tree was built from, since node offsets
// index into it. parse_bash fills the members by position, so their order matters.
struct Reduction {
  std::string_view text;
  BashAstFacts facts;
  std::vector<ByteRange> literal_regions;
  std::vector<ByteRange> operator_regions;
  std::vector<ByteRange> heredoc_lines;

  void file_redirect(TSNode n) {
    bool seen_operator = false;
    std::string_view op;
    std::optional<TSNode> target;
    for (TSNode c : children(n)) {
      if (!ts_node_is_named(c)) {
        operator_regions.push_back(range_of(c));
        if (!seen_operator) {
          seen_operator = true;
          op = node_text(c, text);
        }
        continue;
      }
      // The target is the first named child after the operator. In 2>&1 the descriptor 2 comes
      // before it, then >& and the number 1, which makes this FdDup without a target; in >& log
      // the kind stays DupWrite with the literal target log.
      if (seen_operator && !target && !kind_is(c, "file_descriptor")) target = c;
    }
    Redirect r;
    r.kind = op.size() >= 1 && op.size() <= 3 ? kind_for_operator(op) : RedirectKind::Other;
    if (r.kind == RedirectKind::FdDup) {
      r.target = NoTarget{};
    } else if (!target) {
      r.target = NoTarget{};
    } else if (op == ">&" && (kind_is(*target, "number") || node_text(*target, text) == "-")) {
      r.kind = RedirectKind::FdDup;
      r.target = NoTarget{};
    } else {
      r.target = resolve_target(*target, text);
    }
    facts.redirects.push_back(std::move(r));
  }

  void heredoc_redirect(TSNode n) {
    std::optional<std::size_t> start_end, end_start;
    std::optional<ByteRange> body;
    for (TSNode c : children(n)) {
      if (!ts_node_is_named(c)) {
        operator_regions.push_back(range_of(c));
      } else if (kind_is(c, "heredoc_start")) {
        start_end = ts_node_end_byte(c);
      } else if (kind_is(c, "heredoc_body")) {
        body = range_of(c);
      } else if (kind_is(c, "heredoc_end")) {
        end_start = ts_node_start_byte(c);
      }
    }
    facts.redirects.push_back(Redirect{
        NoTarget{}, heredoc_feeds_cat_to_file(n, text) ? RedirectKind::CatHeredocToFile : RedirectKind::Heredoc});
    if (body) facts.heredoc_bodies.push_back(*body);
    if (body && start_end) {
      // The region runs from the end of the opening delimiter to the body, or to the closing
      // delimiter when the body is empty. newline_separates uses it to excuse the newline that
      // ends the opening line.
      std::size_t line_end = body->start;
      if (body->start >= body->end && end_start) line_end = *end_start;
      heredoc_lines.push_back({*start_end, line_end});
    } else if (!body && start_end && end_start) {
      heredoc_lines.push_back({*start_end, *end_start});
    }
  }

  void herestring_redirect(TSNode n) {
    for (TSNode c : children(n))
      if (!ts_node_is_named(c)) operator_regions.push_back(range_of(c));
    facts.redirects.push_back(Redirect{NoTarget{}, RedirectKind::HereString});
  }

  void redirect_walk(TSNode root) {
    walk(root, [&](TSNode n) {
      if (is_literal_kind(n)) literal_regions.push_back(range_of(n));
      if (kind_is(n, "file_redirect")) file_redirect(n);
      else if (kind_is(n, "heredoc_redirect")) heredoc_redirect(n);
      else if (kind_is(n, "herestring_redirect")) herestring_redirect(n);
      return true;
    });
  }

  // Top-level statements only: loop bodies, commands, pipelines and substitutions are not
  // entered. An explicit work list keeps long command lists off the call stack.
  void statement_walk(TSNode root) {
    // Statement opens compound constructs; List, used for the direct children of a list, opens
    // only nested lists and redirected statements. In a && (b; c) the list is opened under
    // Statement and its subshell child is flagged under List.
    enum class Rule { Statement, List };
    std::vector<std::pair<TSNode, Rule>> work;
    for (TSNode c : children(root)) work.emplace_back(c, Rule::Statement);
    while (!work.empty()) {
      auto [n, rule] = work.back();
      work.pop_back();
      if (kind_is(n, "subshell")) {
        facts.has_subshell = true;
      } else if (kind_is(n, "compound_statement")) {
        facts.has_compound_statement = true;
      } else if (rule == Rule::Statement) {
        if (kind_is(n, "list")) {
          for (TSNode c : children(n)) work.emplace_back(c, Rule::List);
        } else if (kind_is(n, "if_statement") || kind_is(n, "for_statement") || kind_is(n, "while_statement") ||
                   kind_is(n, "case_statement") || kind_is(n, "function_definition") ||
                   kind_is(n, "negated_command")) {
          for (TSNode c : children(n)) work.emplace_back(c, Rule::Statement);
        } else if (kind_is(n, "redirected_statement")) {
          for (TSNode c : children(n)) {
            if (kind_is(c, "file_redirect") || kind_is(c, "heredoc_redirect")) continue;
            for (TSNode g : children(c)) work.emplace_back(g, Rule::Statement);
          }
        }
      } else {
        if (kind_is(n, "list") || kind_is(n, "redirected_statement"))
          for (TSNode c : children(n)) work.emplace_back(c, Rule::Statement);
      }
    }
  }

  void flag_walks(TSNode root) {
    walk(root, [&](TSNode n) {
      if (kind_is(n, "command_substitution")) facts.has_command_substitution = true;
      else if (kind_is(n, "process_substitution")) facts.has_process_substitution = true;
      else if (kind_is(n, "expansion")) facts.has_expansion = true;
      return true;
    });
    walk(root, [&](TSNode n) {
      if (kind_is(n, "list") ||
          (!ts_node_is_named(n) && (kind_is(n, "&&") || kind_is(n, "||") || kind_is(n, ";"))))
        facts.has_list = true;
      return !facts.has_list;
    });
    walk(root, [&](TSNode n) {
      if (is_error_or_missing(n)) facts.has_error = true;
      return !facts.has_error;
    });
  }

  // Whether a command's effective name (after `builtin`/`command` and their options) is a plain
  // static word.
  bool command_name_is_static(TSNode command) {
    std::vector<TSNode> words;
    TSNode name = ts_node_child_by_field_name(command, "name", 4);
    if (!ts_node_is_null(name)) words.push_back(name);
    TSTreeCursor cursor = ts_tree_cursor_new(command);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        // A lookup by field name gives just the first match, while a command can have many
        // children in the argument field, hence the cursor.
        const char* field = ts_tree_cursor_current_field_name(&cursor);
        if (field && std::strcmp(field, "argument") == 0) words.push_back(ts_tree_cursor_current_node(&cursor));
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    // In command -p ls the wrapper sets after_wrapper, -p is passed over and ls returns true; in
    // command $x the expansion is neither a word nor a number and returns false.
    bool after_wrapper = false;
    for (TSNode w : words) {
      if (kind_is(w, "command_name")) {
        if (ts_node_named_child_count(w) == 0) return false;
        w = ts_node_named_child(w, 0);
      }
      if (!kind_is(w, "word") && !kind_is(w, "number")) return false;
      std::string_view t = node_text(w, text);
      if (has_special(t)) return false;
      if (after_wrapper && !t.empty() && t.front() == '-') continue;
      if (t == "builtin" || t == "command") {
        after_wrapper = true;
        continue;
      }
      return true;
    }
    // Reached when no words remain, as with bare assignments or a lone builtin, so no dynamic name
    // was found.
    return true;
  }

  void dynamic_name_walk(TSNode root) {
    walk(root, [&](TSNode n) {
      if (kind_is(n, "command") && !command_name_is_static(n)) facts.dynamic_command_name = true;
      return !facts.dynamic_command_name;
    });
  }

  void stray_redirect_chars() {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '<' && text[i] != '>') continue;
      // Operators are known only from redirection nodes, so the < of an unquoted process
      // substitution <(...) counts as stray.
      if (in_any(literal_regions, i) || in_any(operator_regions, i)) continue;
      facts.stray_redirect_char = true;
      return;
    }
  }

  static bool blank_or_newline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  bool newline_separates(std::size_t i) const {
    if (in_any(literal_regions, i)) return false;
    bool rest_blank = true;
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      char c = text[j];
      if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
        rest_blank = false;
        break;
      }
    }
    if (rest_blank) return false;
    // A backslash excuses the newline only after white space or at the start of the text. Where a
    // word runs right up to the backslash, bash would glue it to the next line's first word, and
    // such a newline still counts as separating.
    if (i >= 1 && text[i - 1] == '\\') {
      if (i == 1) return false;
      char before = text[i - 2];
      if (before == ' ' || before == '\t' || before == '\n' || before == '\f' || before == '\r') return false;
    }
    if (heredoc_lines.empty()) return true;
    for (const auto& region : heredoc_lines) {
      if (i < region.start || i >= region.end) continue;
      // With cat <<EOF, where the delimiter ends at byte 9 and the body starts at 10, the region
      // is [9, 10): the newline at 9 has nothing after it in the region and does not separate.
      // Other text after it within the region makes it count.
      bool only_blank_after = true;
      for (std::size_t j = i + 1; j < region.end && j < text.size(); ++j)
        if (!blank_or_newline(text[j])) {
          only_blank_after = false;
          break;
        }
      if (only_blank_after) return false;
    }
    return true;
  }

  void separating_newline() {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n' && text[i] != '\r') continue;
      if (newline_separates(i)) {
        facts.separating_newline = true;
        return;
      }
    }
  }
};

}  // namespace

std::optional<BashAstFacts> parse_bash(std::string_view text) {
  TSParser* parser = thread_parser();
  if (!parser) return std::nullopt;
  // The null argument means there is no earlier tree to reuse. The length is narrowed to 32 bits,
  // so callers must keep the text below 4 GiB.
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size())));
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree.get());
  Reduction r{text, {}, {}, {}, {}};
  r.flag_walks(root);
  r.statement_walk(root);
  r.redirect_walk(root);
  if (!text.empty()) {
    r.stray_redirect_chars();
    r.separating_newline();
  }
  r.dynamic_name_walk(root);
  return std::move(r.facts);
}

}  // namespace qm::bash
