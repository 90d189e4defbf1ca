/*
 * Copies the optional top_p and penalty settings into a provider's request body, warning about
 * each given one that has no field name there.
 */
#include "agent-core/providers/sampling.h"

#include "agent-core/providers/types.h"
#include "platform/log/log.h"

namespace qm::providers {

void put_sampling(Json& target, const SamplingSettings& sampling, const SamplingFieldNames& names,
                  std::string_view provider) {
  auto put = [&](const std::optional<double>& value, const std::optional<std::string_view>& field,
                 std::string_view setting) {
    // Checked first, so an unset value neither reaches the body nor causes a warning for an
    // unsupported field.
    if (!value) return;
    if (field)
      target[std::string(*field)] = *value;
    else
      qm::log::warn(kProvidersLogTarget, "{} is not supported by {} and will be ignored", setting, provider);
  };
  put(sampling.top_p, names.top_p, "top_p");
  put(sampling.frequency_penalty, names.frequency_penalty, "frequency_penalty");
  put(sampling.presence_penalty, names.presence_penalty, "presence_penalty");
}

}  // namespace qm::providers
