#pragma once
// The sampling settings of a request (top_p, frequency and presence penalties) as each
// provider names them. A setting the provider has no field for is left out of the body and
// said so in the log, never dropped without a word.

#include <optional>
#include <string_view>

#include "agent-core/providers/types.h"

namespace qm::providers {

// The provider's field name for each setting; none where it has no such field.
struct SamplingFields {
  std::optional<std::string_view> top_p;
  std::optional<std::string_view> frequency_penalty;
  std::optional<std::string_view> presence_penalty;
};

inline constexpr SamplingFields kOpenAiSamplingFields{"top_p", "frequency_penalty", "presence_penalty"};

// Writes each setting the request carries into `target` under the provider's name; logs a
// warning for each one the provider cannot take.
void put_sampling(Json& target, const CompletionRequest& request, const SamplingFields& fields,
                  std::string_view provider);

}  // namespace qm::providers
