// A request's tool list is shared between copies (a run hands one list to every step): a change
// made through one copy must never show through another.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/providers/types.h"

namespace qm::providers {
namespace {

std::vector<std::string> names(const ToolDefinitions& tools) {
  std::vector<std::string> out;
  for (const ToolDefinition& t : tools) out.push_back(t.name);
  return out;
}

// Tools differ by name alone, which is why comparing names is enough to compare lists.
ToolDefinition tool(std::string name) { return {std::move(name), "d", Json{{"type", "object"}}}; }

TEST(RequestTools, ChangingOneCopyLeavesTheOthers) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing and work only through the
    // two lists they are given.
    void (*change)(ToolDefinitions& original, ToolDefinitions& copy);
    std::vector<std::string> original;
    std::vector<std::string> copy;
  };
  const Case cases[] = {
      {"add to the copy", [](ToolDefinitions&, ToolDefinitions& c) { c.push_back(tool("c")); }, {"a", "b"},
       {"a", "b", "c"}},
      {"add to the original", [](ToolDefinitions& a, ToolDefinitions&) { a.push_back(tool("c")); },
       {"a", "b", "c"}, {"a", "b"}},
      {"clear the copy", [](ToolDefinitions&, ToolDefinitions& c) { c.clear(); }, {"a", "b"}, {}},
      {"clear the original, then add to it", [](ToolDefinitions& a, ToolDefinitions&) {
         // Clearing must detach this list from the shared one, not empty the shared one, or the
         // copy would lose a and b.
         a.clear();
         a.push_back(tool("z"));
       },
       {"z"}, {"a", "b"}},
      {"copy again, then add to both", [](ToolDefinitions& a, ToolDefinitions& c) {
         // Three lists share the same tools here. The third is left alone while the other two each
         // add one, so it must still read a, b.
         ToolDefinitions third = a;
         a.push_back(tool("x"));
         c.push_back(tool("y"));
         EXPECT_EQ(names(third), (std::vector<std::string>{"a", "b"}));
       },
       {"a", "b", "x"}, {"a", "b", "y"}},
  };
  for (const Case& c : cases) {
    ToolDefinitions original = std::vector<ToolDefinition>{tool("a"), tool("b")};
    // Taken before the change, so both lists start out sharing a and b.
    ToolDefinitions copy = original;
    c.change(original, copy);
    EXPECT_EQ(names(original), c.original) << c.what;
    EXPECT_EQ(names(copy), c.copy) << c.what;
  }
}

TEST(RequestTools, EmptyAndBuiltListsReadLikeVectors) {
  CompletionRequest r;
  EXPECT_TRUE(r.tools.empty());
  EXPECT_EQ(r.tools.size(), 0u);
  EXPECT_EQ(r.tools.begin(), r.tools.end());
  r.tools.push_back(tool("a"));
  r.tools.push_back(tool("b"));
  ASSERT_EQ(r.tools.size(), 2u);
  EXPECT_EQ(r.tools[1].name, "b");
  const CompletionRequest copy = r;
  // Equal addresses prove sharing where equal names would not. r is not const, so merely indexing
  // it must not give it a list of its own.
  EXPECT_EQ(&copy.tools[0], &r.tools[0]) << "a copied request shares its tools";
}

}  // namespace
}  // namespace qm::providers
