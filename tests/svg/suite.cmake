set(suite_module agent_core)
