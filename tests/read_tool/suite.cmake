set(suite_module chat)
