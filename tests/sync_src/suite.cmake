set(suite_module sync)
