set(suite_module llm)
