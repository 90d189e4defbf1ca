/*
 * Holds a fixed table of provider kinds with their display name, default address and whether they
 * need a key. One function copies the table out in its written order, and the other checks a text
 * against its type column. The table is constant and built at compile time, so both can be called
 * from any thread without a lock.
 */
#include "src/db/catalog/provider_catalog.h"

#include <array>

namespace qm::catalog {
namespace {

// The size must match the number of rows. Extra rows fail to compile, but missing ones would be
// filled with blank entries, and the empty text would then count as a built-in kind. Azure has an
// empty address because it has no common default here. The last four entries point to the local
// machine and are the ones that need no key.
constexpr std::array<BuiltinProviderEntry, 40> kCatalog = {{
    {"openai", "OpenAI", "https://api.openai.com/v1", true},
    {"anthropic", "Anthropic", "https://api.anthropic.com", true},
    {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com", true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", true},
    {"azure", "Azure OpenAI", "", true},
    {"deepseek", "DeepSeek", "https://api.deepseek.com", true},
    {"groq", "Groq", "https://api.groq.com/openai/v1", true},
    {"mistral", "Mistral", "https://api.mistral.ai", true},
    {"perplexity", "Perplexity", "https://api.perplexity.ai", true},
    {"together", "Together AI", "https://api.together.xyz", true},
    {"xai", "xAI", "https://api.x.ai", true},
    {"cohere", "Cohere", "https://api.cohere.com", true},
    {"moonshot", "Moonshot", "https://api.moonshot.cn/v1", true},
    {"hyperbolic", "Hyperbolic", "https://api.hyperbolic.xyz", true},
    {"galadriel", "Galadriel", "https://api.galadriel.com/v1/verified", true},
    {"minimax", "MiniMax", "https://api.minimax.io/v1", true},
    {"minimax_cn", "MiniMax CN", "https://api.minimaxi.com/v1", true},
    {"mira", "Mira", "https://api.mira.network", true},
    {"github_models", "GitHub Models", "https://models.inference.ai.azure.com", true},
    {"fireworks", "Fireworks AI", "https://api.fireworks.ai/inference/v1", true},
    {"nvidia", "NVIDIA NIM", "https://integrate.api.nvidia.com/v1", true},
    {"huggingface", "Hugging Face", "https://api-inference.huggingface.co/v1", true},
    {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", true},
    {"zhipu", "Zhipu AI", "https://open.bigmodel.cn/api/paas/v4", true},
    {"yi", "01.AI", "https://api.lingyiwanwu.com/v1", true},
    {"baichuan", "Baichuan", "https://api.baichuan-ai.com/v1", true},
    {"dashscope", "Alibaba Qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1", true},
    {"stepfun", "StepFun", "https://api.stepfun.com/v1", true},
    {"doubao", "Doubao", "https://ark.cn-beijing.volces.com/api/v3", true},
    {"hunyuan", "Tencent Hunyuan", "https://api.hunyuan.cloud.tencent.com/v1", true},
    {"tencent_cloud_ti", "Tencent Cloud TI", "https://api.lkeap.cloud.tencent.com/v1", true},
    {"baidu_cloud", "Baidu Cloud", "https://qianfan.baidubce.com/v2", true},
    {"siliconflow", "SiliconFlow", "https://api.siliconflow.cn/v1", true},
    {"modelscope", "ModelScope", "https://api-inference.modelscope.cn/v1", true},
    {"xirang", "Xirang", "https://wishub-x1.ctyun.cn/v1", true},
    {"mimo", "Xiaomi MiMo", "https://api.xiaomimimo.com/v1", true},
    {"ollama", "Ollama", "http://127.0.0.1:11434", false},
    {"lmstudio", "LM Studio", "http://127.0.0.1:1234/v1", false},
    {"gpustack", "GPUStack", "http://127.0.0.1:80/v1", false},
    {"ovms", "OVMS", "http://127.0.0.1:8000/v1", false},
}};

}  // namespace

// The vector belongs to the caller, and its texts are views of string literals, so they stay valid
// for the life of the program.
std::vector<BuiltinProviderEntry> builtin_provider_catalog() { return {kCatalog.begin(), kCatalog.end()}; }

// Compares the type and not the display name: "openai" is found, "OpenAI" is not. Empty text
// matches no row and gives false.
bool is_builtin_provider_type(std::string_view provider_type) {
  // No row has this type today. The check keeps the answer false even if one were added to the
  // table.
  if (provider_type == "custom") return false;
  for (const auto& e : kCatalog)
    if (e.provider_type == provider_type) return true;
  return false;
}

}  // namespace qm::catalog
