#include "src/db/catalog/model_choice.h"

#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/settings.h"

namespace qm::catalog {

std::expected<providers::ModelChoice, ModelChoiceGap> load_model_choice(db::Connection& conn,
                                                                       const std::string& model_row_id) {
  auto model = load_model(conn, model_row_id);
  if (!model) return std::unexpected(ModelChoiceGap::Model);
  auto provider = load_provider(conn, model->provider_id);
  if (!provider) return std::unexpected(ModelChoiceGap::Provider);
  return providers::ModelChoice{std::move(provider->provider_type), std::move(model->model_id),
                                std::move(provider->api_key), std::move(provider->base_url),
                                std::move(provider->api_style)};
}

std::optional<providers::ModelChoice> load_model_choice_setting(db::Connection& conn, const std::string& key) {
  try {
    auto model_row_id = read_setting(conn, key);
    if (!model_row_id || model_row_id->empty()) return std::nullopt;
    auto choice = load_model_choice(conn, *model_row_id);
    if (!choice) return std::nullopt;
    return std::move(*choice);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qm::catalog
