#pragma once
// The library of ready-made prompts a new installation starts with.

#include <span>
#include <string_view>

namespace qm::db { class Connection; }

namespace qm::seed {

struct DefaultPrompt {
  std::string_view name;
  std::string_view category;
  std::string_view description;
  std::string_view content;
};

// The 17 default prompts, in seeding order.
std::span<const DefaultPrompt> default_prompts();

// Writes the default prompts under their stable ids when no live prompt exists, all in one
// transaction (a savepoint inside the caller's). Throws the first database error, which leaves
// no prompt written.
void seed_default_prompts(db::Connection& conn);

}  // namespace qm::seed
