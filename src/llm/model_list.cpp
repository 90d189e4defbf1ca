#include "src/llm/model_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/text/ascii.h"

namespace qm::llm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string display_word(std::string_view word) {
  std::string lower = text::ascii_lower(word);
  if (lower == "gpt" || lower == "oss") return text::ascii_upper(word);
  if (word.empty() || std::all_of(word.begin(), word.end(), is_digit)) return std::string(word);
  if (!is_digit(word.front())) {
    std::string out(word);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  }
  // Starts with a digit and holds other characters: "8x7b" -> "8x 7b".
  std::string out;
  for (char c : word) {
    if (is_digit(c) && !out.empty() && out.back() != ' ' && out.back() != '.') out.push_back(' ');
    out.push_back(c);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json ModelListEntry::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["description"] = description ? nlohmann::ordered_json(*description) : nlohmann::ordered_json();
  j["context_length"] = context_length ? nlohmann::ordered_json(*context_length) : nlohmann::ordered_json();
  if (pricing) {
    nlohmann::ordered_json p;
    p["prompt"] = pricing->prompt ? nlohmann::ordered_json(*pricing->prompt) : nlohmann::ordered_json();
    p["completion"] = pricing->completion ? nlohmann::ordered_json(*pricing->completion) : nlohmann::ordered_json();
    j["pricing"] = p;
  } else {
    j["pricing"] = nullptr;
  }
  return j;
}

bool is_embedding_model(std::string_view model_id) {
  const std::string id = text::ascii_lower(model_id);
  static constexpr std::array<std::string_view, 5> kPrefixes = {"text-", "bge-", "e5-", "uae-", "gte-"};
  static constexpr std::array<std::string_view, 9> kParts = {
      "embed", "llm2vec", "retrieval", "jina-clip", "jina-embeddings", "voyage-", "rerank", "nomic-embed", "mxbai-embed"};
  for (auto p : kPrefixes)
    if (id.starts_with(p)) return true;
  for (auto p : kParts)
    if (id.find(p) != std::string::npos) return true;
  return false;
}

std::string model_display_name(std::string_view model_id) {
  const auto colon = model_id.find(':');
  std::string_view base = model_id.substr(0, colon);
  std::string out;
  size_t start = 0;
  while (true) {
    auto dash = base.find('-', start);
    if (!out.empty() || start > 0) out.push_back(' ');
    out += display_word(base.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (colon != std::string_view::npos) {
    std::string_view tag = model_id.substr(colon + 1);
    tag = tag.substr(0, tag.find(':'));
    out += ' ';
    out += text::ascii_upper(tag);
  }
  return out;
}

std::vector<ModelListEntry> convert_ollama_models(const std::vector<OllamaModel>& models) {
  std::vector<ModelListEntry> out;
  for (const auto& m : models) {
    if (is_embedding_model(m.name)) continue;
    ModelListEntry e;
    e.id = m.name;
    e.name = model_display_name(m.name);
    if (m.size) e.description = fmt::format("Size: {:.2f} GB", static_cast<double>(*m.size) / 1073741824.0);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qm::llm
