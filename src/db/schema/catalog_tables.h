#pragma once
// Creation routines of the individual table families; create_base_tables runs them in order.

#include "src/db/schema/schema.h"

namespace qm::db::schema {

void create_providers_table(Pool& pool);
void create_models_table(Pool& pool);
void create_model_parameter_presets_table(Pool& pool);
void create_assistants_table(Pool& pool);
void create_users_table(Pool& pool);
void create_tool_tables(Pool& pool);
void create_prompts_table(Pool& pool);
void create_settings_table(Pool& pool);

void create_conversation_tables(Pool& pool);
void create_message_tables(Pool& pool);
void create_file_tables(Pool& pool);
void create_search_tables(Pool& pool);

}  // namespace qm::db::schema
