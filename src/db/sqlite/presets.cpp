// The three system parameter presets, written when the main database holds no live preset.

#include "platform/time/rfc3339.h"
#include "src/db/sqlite/ids_time.h"
#include "src/db/sqlite/init.h"

namespace qm::db {

const std::array<SystemPreset, 3> kSystemPresets = {{
    {"quillmere.preset.balanced", "Balanced", "Balanced parameters suitable for most tasks",
     {0.7, 4096, 0.8, 0.0, 0.0}, true},
    {"quillmere.preset.creative", "Creative", "High creativity for brainstorming and creative writing",
     {1.2, 4096, 0.95, 0.5, 0.5}, false},
    {"quillmere.preset.precise", "Precise", "Low temperature for accurate, deterministic responses",
     {0.3, 4096, 0.5, 0.0, 0.0}, false},
}};

namespace {

constexpr std::string_view kInsertDefault =
    "INSERT INTO model_parameter_presets\n"
    "(id, name, description, temperature, max_tokens, top_p, frequency_penalty,\n"
    "presence_penalty, additional_params, is_system, is_default, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 1, ?, ?)";
constexpr std::string_view kInsertOther =
    "INSERT INTO model_parameter_presets\n"
    "(id, name, description, temperature, max_tokens, top_p, frequency_penalty,\n"
    "presence_penalty, additional_params, is_system, is_default, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 0, ?, ?)";

// A soft-deleted preset keeps its id and its unique name. Such a tombstone must not make the
// start-up fail for ever: a tombstone holding a seeded id is revived with the seeded values,
// and a tombstone of another id holding a seeded name gives that name up (it is renamed to a
// text no preset uses) so that the seeded row can take it.
void free_name_from_tombstone(Connection& c, const std::string& id, std::string_view name,
                              const std::string& now) {
  auto holder = c.query_opt(
      "SELECT id FROM model_parameter_presets WHERE name = ? AND id <> ? AND deleted_at IS NOT NULL",
      name, id);
  if (!holder) return;
  auto holder_id = holder->get<std::string>(0);
  c.execute("UPDATE model_parameter_presets SET name = ?, updated_at = ? WHERE id = ?",
            std::string(name) + " (deleted " + holder_id + ")", now, holder_id);
}

}  // namespace

void ensure_system_presets(Connection& main) {
  // The check and the three presets in one transaction: a start killed between two presets
  // must not leave one preset, which the check would then keep for ever.
  Transaction tx(main);
  auto live = main.query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL");
  if (live > 0) return;
  const std::string now = qm::now_rfc3339();
  for (const auto& p : kSystemPresets) {
    const std::string id = deterministic_id(p.seed_name);
    free_name_from_tombstone(main, id, p.name, now);
    if (main.query_opt("SELECT 1 FROM model_parameter_presets WHERE id = ?", id)) {
      main.execute(
          "UPDATE model_parameter_presets SET name = ?2, description = ?3, temperature = ?4, "
          "max_tokens = ?5, top_p = ?6, frequency_penalty = ?7, presence_penalty = ?8, "
          "additional_params = NULL, is_system = 1, is_default = ?9, updated_at = ?10, "
          "deleted_at = NULL WHERE id = ?1",
          id, p.name, p.description, p.sampling.temperature, p.sampling.max_tokens, p.sampling.top_p, p.sampling.frequency_penalty,
          p.sampling.presence_penalty, p.is_default ? 1 : 0, now);
      continue;
    }
    main.execute(p.is_default ? kInsertDefault : kInsertOther, id, p.name, p.description,
                  p.sampling.temperature, p.sampling.max_tokens, p.sampling.top_p, p.sampling.frequency_penalty, p.sampling.presence_penalty,
                  now, now);
  }
  tx.commit();
}

}  // namespace qm::db
