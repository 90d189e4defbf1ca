# The sync module's pieces, and its commands through the real program's headless bridge.
set(suite_module commands)
