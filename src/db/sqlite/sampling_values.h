#pragma once
// The one record of the sampling values that the stores keep: a conversation's custom
// parameters, a preset's values and the overrides of one message alike.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json/strict.h"

namespace qm::db {

// The five sampling values, each optional; an absent one is left to what comes next in
// precedence. JSON keys and columns are the field names. Read field by field, so a record that
// holds these values among its own reads them in its own place and order.
struct ModelParameterOverrides {
  static constexpr std::string_view json_name = "ModelParameterOverrides";
  static ModelParameterOverrides read_json(qm::json::Record& r) {
    ModelParameterOverrides x;
    x.temperature = r.opt<double>("temperature");
    x.max_tokens = r.opt<std::int64_t>("max_tokens");
    x.top_p = r.opt<double>("top_p");
    x.frequency_penalty = r.opt<double>("frequency_penalty");
    x.presence_penalty = r.opt<double>("presence_penalty");
    return x;
  }

  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  bool operator==(const ModelParameterOverrides&) const = default;
};

}  // namespace qm::db
