// One log record through the whole pipeline, as every step of a chat turn writes them: the
// filter, the secret redaction, both formats and both outputs (the console's standard error and
// the day's file). A turn writes about seventy, most of them before its first "chat-stream".
// Run with standard error sent somewhere cheap (2>/dev/null) to time the program's own side.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/services/logger.h"

namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::chat::turn";

void set_up_once() {
  static const bool ready = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-log-bench-" + std::to_string(::getpid()));
    qm::log::set_console_to_stderr(true);
    return qm::log::init_logger(folder).has_value();
  }();
  if (!ready) throw std::runtime_error("the logger did not start");
}

void BM_LogRecord(benchmark::State& state) {
  set_up_once();
  const std::string id = "01a28d27-f539-727a-9733-d5963ff586c2";
  for (auto _ : state) qm::log::info(kTarget, "🔌 [mcp] Loading {} MCP server(s) by IDs for {}", 1, id);
}
BENCHMARK(BM_LogRecord);

// Nineteen records handed over together, as a send's argument list is.
void BM_LogNineteenLines(benchmark::State& state) {
  set_up_once();
  std::vector<std::string> lines(19, "   conversation_id: 01a28d27-f539-727a-9733-d5963ff586c2");
  for (auto _ : state) qm::log::write_lines(qm::log::Level::Info, kTarget, lines);
}
BENCHMARK(BM_LogNineteenLines);

}  // namespace
