# The web_fetch tool and the chat's URL step live above the fetch library; the suite links the
# command layer, which holds them all.
set(suite_module commands)
