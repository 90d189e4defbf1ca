/*
 * Looks up the fixed settings for a provider type: default base URL, display name, API style,
 * family, endpoint kind and key rules. The rows are built at compile time by a few helpers, and a
 * second compile-time table groups their indices by type length. resolve_provider_route picks the
 * group for the given length and compares only within it, so a new row needs no change to the
 * lookup code.
 */
#include "agent-core/providers/routes.h"

#include <array>

namespace qm::providers {
namespace {

using F = ProviderFamily;
using E = EndpointKind;
constexpr std::nullopt_t none = std::nullopt;

struct Row {
  std::string_view type;
  ProviderRoute route;
};

// placeholder flips both key flags: by default a key is required; with true none is required and
// uses_placeholder_key is set instead. These routes carry no display name.
constexpr ProviderRoute compat(std::string_view url, bool placeholder = false) {
  return {url, none, "chat_completions", F::OpenAiCompat, E::Compatible, !placeholder, placeholder};
}

// Marks a key as required and leaves key_may_be_absent false; a row without a default URL passes
// none.
constexpr ProviderRoute named(std::optional<std::string_view> url, std::string_view name,
                              std::optional<std::string_view> style, F family, std::optional<E> kind) {
  return {url, name, style, family, kind, true, false};
}

// Changes its own copy of the route. requires_api_key stays true, so a reader of the route has to
// look at both flags.
constexpr ProviderRoute own_server(ProviderRoute r) {
  r.key_may_be_absent = true;
  return r;
}

// The size must equal the number of rows: too small does not compile, and too large leaves default
// rows with an empty type. The ollama row is written out because it needs neither a key nor a
// placeholder, which no helper above can express.
constexpr std::array<Row, 42> kRows = {
    Row{"openai", named("https://api.openai.com/v1", "OpenAI", "responses", F::OpenAi, E::OpenAi)},
    Row{"custom_openai", own_server(named(none, "Custom OpenAI-compatible", "responses", F::OpenAi, E::Compatible))},
    Row{"anthropic", named("https://api.anthropic.com/v1", "Anthropic", none, F::Anthropic, E::Anthropic)},
    Row{"custom_anthropic", own_server(named(none, "Custom Anthropic-compatible", none, F::Anthropic, E::Anthropic))},
    Row{"openrouter", named("https://openrouter.ai/api/v1", "OpenRouter", none, F::OpenRouter, E::OpenRouter)},
    Row{"ollama", {"http://127.0.0.1:11434", none, none, F::Ollama, E::Ollama, false, false}},
    Row{"azure", named(none, "Azure OpenAI", none, F::Azure, none)},
    Row{"gemini", named(none, "Google Gemini", none, F::Gemini, none)},
    Row{"galadriel", named(none, "Galadriel", "chat_completions", F::OpenAiCompat, E::Compatible)},
    Row{"minimax", named(none, "MiniMax", "chat_completions", F::OpenAiCompat, E::Compatible)},
    Row{"minimax_cn", named(none, "MiniMax CN", "chat_completions", F::OpenAiCompat, E::Compatible)},
    Row{"cohere", named(none, "Cohere", none, F::Native, none)},
    Row{"deepseek", named(none, "DeepSeek", none, F::Native, none)},
    Row{"groq", named(none, "Groq", none, F::Native, none)},
    Row{"hyperbolic", named(none, "Hyperbolic", none, F::Native, none)},
    Row{"mira", named(none, "Mira", none, F::Native, none)},
    Row{"mistral", named(none, "Mistral", none, F::Native, none)},
    Row{"moonshot", named(none, "Moonshot", none, F::Native, none)},
    Row{"perplexity", named(none, "Perplexity", none, F::Native, none)},
    Row{"together", named(none, "Together AI", none, F::Native, none)},
    Row{"xai", named(none, "xAI", none, F::Native, none)},
    // OpenAI-compatible catch-all rows.
    Row{"github_models", compat("https://models.inference.ai.azure.com")},
    Row{"fireworks", compat("https://api.fireworks.ai/inference/v1")},
    Row{"nvidia", compat("https://integrate.api.nvidia.com/v1")},
    Row{"huggingface", compat("https://router.huggingface.co/v1")},
    Row{"cerebras", compat("https://api.cerebras.ai/v1")},
    Row{"lmstudio", compat("http://localhost:1234/v1", true)},
    Row{"gpustack", compat("http://localhost:80/v1", true)},
    Row{"ovms", compat("http://localhost:8000/v1", true)},
    Row{"zhipu", compat("https://open.bigmodel.cn/api/paas/v4")},
    Row{"yi", compat("https://api.lingyiwanwu.com/v1")},
    Row{"baichuan", compat("https://api.baichuan-ai.com/v1")},
    Row{"dashscope", compat("https://dashscope.aliyuncs.com/compatible-mode/v1")},
    Row{"stepfun", compat("https://api.stepfun.com/v1")},
    Row{"doubao", compat("https://ark.cn-beijing.volces.com/api/v3")},
    Row{"hunyuan", compat("https://api.hunyuan.cloud.tencent.com/v1")},
    Row{"tencent_cloud_ti", compat("https://api.lkeap.cloud.tencent.com/v1")},
    Row{"baidu_cloud", compat("https://qianfan.baidubce.com/v2")},
    Row{"siliconflow", compat("https://api.siliconflow.cn/v1")},
    Row{"modelscope", compat("https://api-inference.modelscope.cn/v1")},
    Row{"xirang", compat("https://wishub-x1.ctyun.cn/v1")},
    Row{"mimo", compat("https://api.xiaomimimo.com/v1")},
};

// The longest types, custom_anthropic and tencent_cloud_ti, have exactly 16 characters. A longer
// one would index past the arrays in build_index, which stops the build, as that call is a
// constant expression.
constexpr std::size_t kMaxTypeLength = 16;

// Row indices grouped by type length, so a lookup compares only same-length types.
struct LengthIndex {
  // One slot for each length from 0 to 16, with room for all rows in each. uint8_t holds row
  // indices up to 255.
  std::array<std::array<std::uint8_t, kRows.size()>, kMaxTypeLength + 1> rows{};
  std::array<std::uint8_t, kMaxTypeLength + 1> count{};
};

constexpr LengthIndex build_index() {
  LengthIndex index{};
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    std::size_t len = kRows[i].type.size();
    // Appends in table order: length 4 ends up with 13, 15, 28 and 41 (groq, mira, ovms, mimo) and
    // a count of 4.
    index.rows[len][index.count[len]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex kByLength = build_index();

}  // namespace

std::optional<ProviderRoute> resolve_provider_route(std::string_view provider_type) {
  std::size_t len = provider_type.size();
  // Must come before count is indexed. An empty text passes, finds count[0] at 0 and gets nullopt.
  if (len > kMaxTypeLength) return std::nullopt;
  for (std::size_t i = 0; i < kByLength.count[len]; ++i) {
    const Row& row = kRows[kByLength.rows[len][i]];
    if (row.type == provider_type) return row.route;
  }
  return std::nullopt;
}

}  // namespace qm::providers
