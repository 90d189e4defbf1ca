#pragma once
// Fixtures of the read tool tests: a private temporary folder, file writing, and one call of the
// tool with its outcome as text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent-core/tools/read/read_tool.h"
#include "tests/support/temp_folder.h"

namespace qm::agent::read::test {

using TempDir = qm::test::TempFolder;

struct Outcome {
  bool ok = false;
  std::string text;
};

inline Outcome call_read(const ReadTool& tool, const Json& args) {
  ToolContext ctx;
  auto r = tool.call(args, ctx);
  if (!r) return {false, r.error().message};
  std::string text;
  for (const auto& part : *r)
    if (auto* t = std::get_if<providers::Text>(&part)) text += t->text;
  return {true, text};
}

inline Outcome read_path(const std::filesystem::path& p, Json extra = Json::object(), ReadToolOptions o = {}) {
  ReadTool tool(std::move(o));
  extra["path"] = p.string();
  return call_read(tool, extra);
}

}  // namespace qm::agent::read::test
