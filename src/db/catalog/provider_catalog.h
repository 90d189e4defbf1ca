#pragma once
// The provider kinds the system calls built in: a well-known service behind each, of which a
// user keeps one provider (under a stable id).

#include <string_view>
#include <vector>

namespace qm::catalog {

struct BuiltinProviderEntry {
  std::string_view provider_type;
  std::string_view display_name;
  std::string_view default_base_url;  // may be empty
  bool requires_api_key;
};

// The 40 built-in kinds, in catalogue order.
std::vector<BuiltinProviderEntry> builtin_provider_catalog();

// True when the text names a built-in kind: exact, case-sensitive. "custom" never does.
bool is_builtin_provider_type(std::string_view provider_type);

}  // namespace qm::catalog
