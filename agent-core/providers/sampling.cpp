#include "agent-core/providers/sampling.h"

#include "platform/log/log.h"

namespace qm::providers {

void put_sampling(Json& target, const CompletionRequest& request, const SamplingFields& fields,
                  std::string_view provider) {
  auto put = [&](const std::optional<double>& value, const std::optional<std::string_view>& field,
                 std::string_view setting) {
    if (!value) return;
    if (field)
      target[std::string(*field)] = *value;
    else
      qm::log::warn(kProvidersLogTarget, "{} is not supported by {} and will be ignored", setting, provider);
  };
  put(request.top_p, fields.top_p, "top_p");
  put(request.frequency_penalty, fields.frequency_penalty, "frequency_penalty");
  put(request.presence_penalty, fields.presence_penalty, "presence_penalty");
}

}  // namespace qm::providers
