# The reviewer's tests reach from the engine up to its commands.
set(suite_module commands)
