# The web_fetch tool lives above the fetch library; the suite links the command layer, which
# holds it.
set(suite_module commands)
