#pragma once
// Creation routines of the individual table families; create_base_tables runs them in order.

#include "src/db/schema/schema.h"

namespace qm::db::schema {

void create_providers_table(Connection& conn);
void create_models_table(Connection& conn);
void create_model_parameter_presets_table(Connection& conn);
void create_assistants_table(Connection& conn);
void create_users_table(Connection& conn);
void create_tool_tables(Connection& conn);
void create_prompts_table(Connection& conn);
void create_settings_table(Connection& conn);

void create_conversation_tables(Connection& conn);
void create_message_tables(Connection& conn);
void create_file_tables(Connection& conn);
void create_search_tables(Connection& conn);

}  // namespace qm::db::schema
