#pragma once
// The sampling settings of a request: one record from the stored preset (or the request's
// overrides) through the turn and the agent to the provider's request body. Extra request
// fields stay the parsed JSON the database reader made; nothing dumps and re-reads them on the
// way. Each dialect writes the settings under its provider's names; a setting the provider has
// no field for is left out of the body and said so in the log, never dropped without a word.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::providers {

using Json = nlohmann::ordered_json;

// Absent values are not sent at all.
struct SamplingSettings {
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  // Extra request fields, merged into the request body by the provider's dialect.
  std::optional<Json> additional_params;

  bool operator==(const SamplingSettings&) const = default;
};

// The provider's field name for top_p and the two penalties; none where it has no such field.
struct SamplingFieldNames {
  std::optional<std::string_view> top_p;
  std::optional<std::string_view> frequency_penalty;
  std::optional<std::string_view> presence_penalty;
};

inline constexpr SamplingFieldNames kOpenAiSamplingFieldNames{"top_p", "frequency_penalty", "presence_penalty"};

// Writes top_p and the penalties the settings carry into `target` under the provider's names;
// logs a warning for each one the provider cannot take.
void put_sampling(Json& target, const SamplingSettings& sampling, const SamplingFieldNames& names,
                  std::string_view provider);

}  // namespace qm::providers
