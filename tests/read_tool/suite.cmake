set(suite_module chat_turn)
