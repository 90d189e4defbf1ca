set(suite_module commands)
