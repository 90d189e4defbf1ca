#pragma once
// A skill folder's "SKILL.md": its front matter and body, and the rule for skill folder names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::skills {

struct ParsedSkillMd {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> required_tools;
  bool disable_user_invocation = false;   // true only for the value "true"
  bool disable_model_invocation = false;  // same
  std::string body;                        // the text after the closing "---" line
};

// Never fails: a text that does not begin with "---", or whose front matter is never closed,
// has no front matter and is all body. The front matter is read as simple "key: value" lines
// with quoted values, inline ("[a, b]") and block ("- a") lists, and folded (">") and literal
// ("|") block values; anything else is skipped.
ParsedSkillMd parse_skill_md(std::string_view text);

// One plain folder name: not empty, no leading ".", no "/" or "\", no drive prefix.
bool is_valid_skill_dir_name(std::string_view name);

}  // namespace qm::skills
