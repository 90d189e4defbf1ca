// The SKILL.md reader and the folder-name rule.

#include <gtest/gtest.h>

#include "src/skills/skill_md.h"

namespace qm::skills {
namespace {

using Tools = std::optional<std::vector<std::string>>;

struct MdCase {
  const char* label;
  std::string text;
  std::optional<std::string> name;
  std::optional<std::string> description;
  Tools tools;
  bool disable_model;
  std::string body;
};

TEST(ParseSkillMd, FrontMatterForms) {
  const MdCase cases[] = {
      {"plain keys", "---\nname: pdf\ndescription: Reads PDFs\n---\nDo it.\n", "pdf", "Reads PDFs", std::nullopt,
       false, "Do it.\n"},
      {"quoted values", "---\nname: \"a: b\"\ndescription: 'it''s \"x\"'\n---\n", "a: b", "it's \"x\"", std::nullopt,
       false, ""},
      {"escape in double quotes", "---\nname: \"tab\\there\"\n---\nB", "tab\there", std::nullopt, std::nullopt, false,
       "B"},
      {"inline list", "---\nrequired_tools: [bash, 'read', \"a,b\"]\n---\n", std::nullopt, std::nullopt,
       Tools{{"bash", "read", "a,b"}}, false, ""},
      {"block list", "---\nrequired_tools:\n  - bash\n  - grep\nname: n\n---\n", "n", std::nullopt,
       Tools{{"bash", "grep"}}, false, ""},
      {"block list at column 0", "---\nrequired_tools:\n- web_fetch\n---\n", std::nullopt, std::nullopt,
       Tools{{"web_fetch"}}, false, ""},
      {"empty inline list", "---\nrequired_tools: []\n---\n", std::nullopt, std::nullopt, Tools{std::vector<std::string>{}},
       false, ""},
      {"folded", "---\ndescription: >\n  one\n  two\n\n  three\nname: f\n---\n", "f", "one two\nthree\n", std::nullopt,
       false, ""},
      {"literal, stripped", "---\ndescription: |-\n  line 1\n  line 2\n---\n", std::nullopt, "line 1\nline 2",
       std::nullopt, false, ""},
      {"plain value over two lines", "---\ndescription: first\n  second\n---\n", std::nullopt, "first second",
       std::nullopt, false, ""},
      {"comment after a plain value", "---\nname: x # note\n---\n", "x", std::nullopt, std::nullopt, false, ""},
      {"flag true", "---\ndisable_model_invocation: true\n---\n", std::nullopt, std::nullopt, std::nullopt, true, ""},
      {"flag True is not true", "---\ndisable_model_invocation: True\n---\n", std::nullopt, std::nullopt,
       std::nullopt, false, ""},
      {"flag yes is not true", "---\ndisable_model_invocation: yes\n---\n", std::nullopt, std::nullopt, std::nullopt,
       false, ""},
      {"null and empty values are absent", "---\nname: ~\ndescription:\n---\n", std::nullopt, std::nullopt,
       std::nullopt, false, ""},
      {"CRLF lines", "---\r\nname: w\r\n---\r\nbody\r\n", "w", std::nullopt, std::nullopt, false, "body\r\n"},
      {"closing line with more after the dashes", "---\nname: k\n----\nrest", "k", std::nullopt, std::nullopt, false,
       "rest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = parse_skill_md(c.text);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.description, c.description);
    EXPECT_EQ(p.required_tools, c.tools);
    EXPECT_EQ(p.disable_model_invocation, c.disable_model);
    EXPECT_FALSE(p.disable_user_invocation);
    EXPECT_EQ(p.body, c.body);
  }
}

TEST(ParseSkillMd, WithoutFrontMatterTheWholeTextIsBody) {
  const std::string texts[] = {"# Title\nname: x\n", " ---\nname: x\n---\n", "---\nname: x\nnever closed\n", "---", ""};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    auto p = parse_skill_md(t);
    EXPECT_FALSE(p.name);
    EXPECT_FALSE(p.required_tools);
    EXPECT_EQ(p.body, t);
  }
}

TEST(ParseSkillMd, IdIconAndUserFlag) {
  auto p = parse_skill_md("---\nid: 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\nicon: 📄\ndisable_user_invocation: true\n---\n");
  EXPECT_EQ(p.id, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(p.icon, "📄");
  EXPECT_TRUE(p.disable_user_invocation);
}

TEST(SkillDirName, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"notes", true},       {"my skill", true},   {"ünïcode", true}, {"a.b", true},   {"C", true},
      {"", false},           {".hidden", false},   {".", false},      {"..", false},  {"a/b", false},
      {"a\\b", false},       {"/abs", false},      {"C:x", false},    {"c:", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_skill_dir_name(name), ok) << name;
}

}  // namespace
}  // namespace qm::skills
