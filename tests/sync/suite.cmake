set(suite_module db)
