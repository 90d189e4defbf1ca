# The tool, its broker and its command: the suite links the command layer, which holds all three.
set(suite_module commands)
