#pragma once
// The sweep of leftover translation scratch conversations that every start runs after the
// databases are open (the set-up hook logs its count or its failure).

#include <cstdint>
#include <string>
#include <string_view>

#include "src/db/sqlite/init.h"

namespace qm::db {

// The reserved title of translation scratch conversations.
inline constexpr std::string_view kTranslationScratchTitle = "__translation__";

// Soft-deletes every live conversation titled "__translation__"; returns how many were found.
std::uint64_t sweep_translation_scratch(Connection& main);
// Soft-deletes one conversation with its messages, their children, its settings and its
// participants, and removes its full-text rows, all in one transaction (a savepoint inside the
// caller's).
void soft_delete_conversation(Connection& main, const std::string& conversation_id);

}  // namespace qm::db
