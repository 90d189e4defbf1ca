#pragma once
// Reading a model choice from the catalogue: a models row (deleted or not) and its provider.
// Settings that name a model ("aux_tiny_model_id", "auto_review_model_id", ...) hold a models
// row id and are read through here too.

#include <expected>
#include <optional>
#include <string>

#include "agent-core/providers/model_choice.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

// Which read found nothing.
enum class ModelChoiceGap { Model, Provider };

// The choice the models row names; store failures throw.
std::expected<providers::ModelChoice, ModelChoiceGap> load_model_choice(db::Connection& conn,
                                                                       const std::string& model_row_id);

// The choice a setting names; none when the setting is unset or empty, when a read finds
// nothing, or when any read fails.
std::optional<providers::ModelChoice> load_model_choice_setting(db::Connection& conn, const std::string& key);

}  // namespace qm::catalog
