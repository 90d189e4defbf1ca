// What a turn costs before its first request leaves: the run reads the ten built-in tools'
// definitions, the step builds its request, the chat-completions dialect builds the body and
// the body is written out as text. The model here stops right after writing the body, so the
// figures hold everything from Agent::stream to the bytes of the first request, and nothing of
// the network.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent-core/agent/agent.h"
#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/clients.h"
#include "agent-core/tools/ask_user/ask_user_tool.h"
#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/kill_shell_tool.h"
#include "agent-core/tools/files/edit_tool.h"
#include "agent-core/tools/files/write_tool.h"
#include "agent-core/tools/read/read_tool.h"
#include "agent-core/tools/search/search_tools.h"
#include "platform/json/write.h"

namespace qm::agent::request_bench {
namespace {

using providers::CompletionError;
using providers::CompletionRequest;

// Stand-ins for the two web tools, which live above this library; their schemas are built on
// every call, as theirs are.
class WebSearchLike final : public Tool {
 public:
  std::string name() const override { return "web_search"; }
  std::string description() const override {
    return "Search the web for information using a search engine. Returns relevant search results with titles, URLs, "
           "and snippets.";
  }
  ToolSchema schema() const override {
    return Json{{"type", "object"},
                {"properties", {{"query", {{"type", "string"}, {"description", "The search query"}}}}},
                {"required", Json::array({"query"})}};
  }
  ToolResult call(const Json&, const ToolContext&) const override { return text_output(""); }
};

class WebFetchLike final : public Tool {
 public:
  std::string name() const override { return "web_fetch"; }
  std::string description() const override {
    return "Fetch a web page and return its main content as Markdown text.";
  }
  ToolSchema schema() const override {
    return Json{{"type", "object"},
            {"properties", {{"url", {{"type", "string"}, {"description", "The http or https URL of the page to fetch"}}}}},
            {"required", {"url"}}};
  }
  ToolResult call(const Json&, const ToolContext&) const override { return text_output(""); }
};

std::vector<ToolHandle> builtin_tools() {
  ::qm::tools::search::SearchToolSettings search;
  search.working_dir = "/home/user/project";
  bash_tool::BashToolConfig bash;
  bash.working_directory = "/home/user/project";
  return {std::make_shared<WebSearchLike>(),
          std::make_shared<WebFetchLike>(),
          std::make_shared<bash_tool::BashTool>(bash),
          std::make_shared<bash_tool::KillShellTool>(nullptr),
          std::make_shared<read::ReadTool>(read::ReadToolOptions{}),
          std::make_shared<file_tools::EditTool>(file_tools::ChangeToolSettings{}),
          std::make_shared<file_tools::WriteTool>(file_tools::ChangeToolSettings{}),
          ::qm::tools::search::new_grep_tool(search),
          ::qm::tools::search::new_glob_tool(search),
          std::make_shared<tools::AskUserTool>(nullptr)};
}

// Writes the text of each request's body as a streamed chat-completions request does, then
// fails the step: the run ends before anything is sent. With `nlohmann_dump`, the body is
// built as a tree and written with nlohmann's dump() instead, as requests once were.
class BodyOnlyModel final : public providers::CompletionModel {
 public:
  explicit BodyOnlyModel(bool nlohmann_dump)
      : nlohmann_dump_(nlohmann_dump),
        inner_(providers::ChatMember::OpenAiCompat,
               providers::OpenAiClient{"http://127.0.0.1:9/v1", "k", providers::build_http_client()}, "m") {}

  providers::Pending<providers::CompletionResult> completion(CompletionRequest, providers::CancelToken) const override {
    return providers::Pending<providers::CompletionResult>(
        [] { return providers::CompletionResult(std::unexpected(CompletionError::request("unused"))); });
  }

  providers::Pending<providers::StreamResult> stream(CompletionRequest request, providers::CancelToken) const override {
    return providers::Pending<providers::StreamResult>([this, request = std::move(request)]() -> providers::StreamResult {
      if (nlohmann_dump_) {
        auto body = inner_.request_body(request, true);
        if (!body) return std::unexpected(body.error());
        std::string text = body->dump();
        benchmark::DoNotOptimize(text.data());
      } else {
        auto text = inner_.request_text(request, true);
        if (!text) return std::unexpected(text.error());
        benchmark::DoNotOptimize(text->data());
      }
      return std::unexpected(CompletionError::request("written"));
    });
  }

 private:
  bool nlohmann_dump_;
  providers::ChatCompletionsModel inner_;
};

// A short conversation before the prompt.
std::vector<providers::Message> history() {
  std::vector<providers::Message> h;
  for (int i = 0; i < 3; ++i) {
    h.push_back(providers::UserMessage{{providers::Text{"Please look at the build script and tell me why it fails " +
                                                        std::string(200, 'x')}}});
    h.push_back(providers::AssistantMessage{
        std::nullopt, {providers::Text{"The script calls cmake without a generator; " + std::string(400, 'y')}}});
  }
  return h;
}

Agent agent_with(bool nlohmann_dump) {
  AgentBuilder b(std::make_shared<BodyOnlyModel>(nlohmann_dump));
  b.system_prompt("You are a helpful assistant. " + std::string(2000, 's'));
  for (ToolHandle& t : builtin_tools()) b.tool(std::move(t));
  return b.build();
}

providers::Message prompt() { return providers::UserMessage{{providers::Text{"Why does it still fail?"}}}; }

// Agent::stream alone: the run reads the tools' definitions.
void BM_RunDefinitions(benchmark::State& state) {
  const Agent agent = agent_with(false);
  const auto h = history();
  rt::CancellationToken token;
  for (auto _ : state) {
    AgentStream s = agent.stream(prompt(), h, token);
    benchmark::DoNotOptimize(&s);
  }
}
BENCHMARK(BM_RunDefinitions)->Unit(benchmark::kMicrosecond);

// Agent::stream to the first request's text: definitions, request, body, text. Arg 0 as
// requests go out, arg 1 through the body tree and nlohmann's dump().
void BM_RunToFirstRequestText(benchmark::State& state) {
  const Agent agent = agent_with(state.range(0) != 0);
  const auto h = history();
  rt::CancellationToken token;
  for (auto _ : state) {
    AgentStream s = agent.stream(prompt(), h, token);
    while (auto item = s.next()) benchmark::DoNotOptimize(&*item);
  }
}
BENCHMARK(BM_RunToFirstRequestText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The request of one step.
CompletionRequest step_request() {
  CompletionRequest r;
  r.preamble = "You are a helpful assistant.";
  r.chat_history = history();
  r.chat_history.push_back(prompt());
  for (const ToolHandle& t : builtin_tools()) r.tools.push_back(t->definition());
  return r;
}

// The chat-completions body of one step's request, built from the request; arg 0 without the
// tools, to tell the messages' share from the tools'.
void BM_StepBody(benchmark::State& state) {
  providers::ChatCompletionsModel model(providers::ChatMember::OpenAiCompat,
                                        providers::OpenAiClient{"http://127.0.0.1:9/v1", "k", nullptr}, "m");
  CompletionRequest request = step_request();
  if (state.range(0) == 0) request.tools.clear();
  for (auto _ : state) {
    auto body = model.request_body(request, true);
    benchmark::DoNotOptimize(&body);
  }
}
BENCHMARK(BM_StepBody)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One step's request to its text: arg 0 as requests go out, arg 1 through the body tree and
// nlohmann's dump(). Both copy the request first, as a step builds its own.
void BM_StepText(benchmark::State& state) {
  providers::ChatCompletionsModel model(providers::ChatMember::OpenAiCompat,
                                        providers::OpenAiClient{"http://127.0.0.1:9/v1", "k", nullptr}, "m");
  const CompletionRequest request = step_request();
  const bool nlohmann_dump = state.range(0) != 0;
  for (auto _ : state) {
    CompletionRequest copy = request;
    if (nlohmann_dump) {
      std::string text = model.request_body(copy, true)->dump();
      benchmark::DoNotOptimize(text.data());
    } else {
      auto text = model.request_text(std::move(copy), true);
      benchmark::DoNotOptimize(text->data());
    }
  }
}
BENCHMARK(BM_StepText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The text of a body already built, both ways.
void BM_BodyText(benchmark::State& state) {
  providers::ChatCompletionsModel model(providers::ChatMember::OpenAiCompat,
                                        providers::OpenAiClient{"http://127.0.0.1:9/v1", "k", nullptr}, "m");
  const Json body = *model.request_body(step_request(), true);
  const bool nlohmann_dump = state.range(0) != 0;
  for (auto _ : state) {
    std::string text = nlohmann_dump ? body.dump() : ::qm::json::dump_fast(body);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.dump().size()));
}
BENCHMARK(BM_BodyText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::agent::request_bench
