#pragma once
// A private temporary folder per test and a bash tool whose shell starts there.

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "agent-core/tools/bash/bash_tool.h"
#include "tests/support/temp_folder.h"

namespace qm::bash_tool::testing {

namespace fs = std::filesystem;

using TempDir = qm::test::TempFolder;

inline BashToolConfig config_in(const fs::path& dir) {
  BashToolConfig c;
  c.working_directory = dir.string();
  c.spill = SpillConfig{dir / "spill", std::nullopt};
  c.abort_signal = std::make_shared<AbortSignal>();
  return c;
}

// Runs one call through the tool interface; the text of its result or of its error.
inline std::string call_text(const agent::Tool& tool, const agent::Json& args,
                             const rt::CancellationToken& cancel = rt::CancellationToken()) {
  agent::ToolContext ctx;
  ctx.cancel = cancel;
  auto r = tool.call(args, ctx);
  if (!r) return r.error().message;
  std::string out;
  for (const auto& part : *r)
    if (auto t = std::get_if<providers::Text>(&part)) out += t->text;
  return out;
}

}  // namespace qm::bash_tool::testing
