#include "src/llm/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::llm {
namespace {

TEST(ModelNames, DisplayNames) {
  struct Case {
    std::string id, name;
  };
  const std::vector<Case> cases = {
      {"gpt-oss:20b", "GPT OSS 20B"},
      {"alpha3.1:8b", "Alpha3.1 8B"},
      {"beta2.5-coder:32b", "Beta2.5 Coder 32B"},
      {"gamma-r1:70b", "Gamma R1 70B"},
      {"gpt-4-turbo", "GPT 4 Turbo"},
      {"model-4-5-2024", "Model 4 5 2024"},
      {"GPT-OSS", "GPT OSS"},
      {"Gpt-4", "GPT 4"},
      {"a:b:c", "A B"},
      {"mistral:", "Mistral "},
      {"a--b", "A  B"},
      {"-x-", " X "},
      {"ßeta-model", "SSeta Model"},
      {"émile:ça", "Émile ÇA"},
      {"gpt-4o", "GPT 4o"},
      {"mixtral-8x7b", "Mixtral 8x 7b"},
      {"qwen-1.5b", "Qwen 1.5b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(model_display_name(c.id), c.name) << c.id;
}

TEST(ModelNames, EmbeddingModels) {
  for (const char* id : {"text-generator-1", "SMALL-EMBED-V2", "e5-", "bge-m3", "UAE-large", "gte-base", "my-llm2vec",
                         "doc-retrieval", "jina-clip-v2", "voyage-3", "bge-reranker", "x-RERANK"})
    EXPECT_TRUE(is_embedding_model(id)) << id;
  for (const char* id : {"gte", "bge", "", "llama3", "textual", "e5"}) EXPECT_FALSE(is_embedding_model(id)) << id;
}

TEST(ModelNames, AnthropicModelListUrl) {
  struct Case {
    std::optional<std::string> base;
    std::string url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://api.anthropic.com/v1/models"},
      {" \t", "https://api.anthropic.com/v1/models"},
      {"https://proxy.test/v1/", "https://proxy.test/v1/models"},
      {"https://proxy.test/v1", "https://proxy.test/v1/models"},
      {" https://proxy.test/ ", "https://proxy.test/v1/models"},
      {"https://proxy.test/v1/v1", "https://proxy.test/v1/v1/models"},
      {"https://proxy.test/V1", "https://proxy.test/V1/v1/models"},
      {"///", "/v1/models"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(anthropic_models_url(c.base ? std::optional<std::string_view>(*c.base) : std::nullopt), c.url)
        << c.base.value_or("(none)");
}

std::vector<std::string> names(const std::vector<OpenRouterModel>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id + "=" + m.name + (m.description ? "|" + *m.description : ""));
  return out;
}

TEST(ModelNames, ListShapings) {
  EXPECT_EQ(names(shape_openai_models({{"GPT-4"}, {"chat-1"}, {"gpt-"}, {"gpt-4o"}})),
            (std::vector<std::string>{"gpt-=GPT ", "gpt-4o=GPT 4o"}));
  EXPECT_EQ(names(shape_compatible_models({{"text-embedding-3"}, {"qwen-max"}})),
            (std::vector<std::string>{"qwen-max=Qwen Max"}));
  EXPECT_EQ(names(shape_ollama_models({{"tiny-embed:latest", 5}, {"llama3:8b", 1073741824}, {"a", 0}, {"b", std::nullopt}})),
            (std::vector<std::string>{"llama3:8b=Llama3 8B|Size: 1.00 GB", "a=A|Size: 0.00 GB", "b=B"}));
  EXPECT_EQ(names(shape_anthropic_models({{"claude-x", "   "}, {"claude-y", " Claude Y "}, {"claude-z", std::nullopt}})),
            (std::vector<std::string>{"claude-x=Claude X", "claude-y= Claude Y ", "claude-z=Claude Z"}));
}

}  // namespace
}  // namespace qm::llm
