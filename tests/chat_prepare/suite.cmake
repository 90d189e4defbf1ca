# The turn's preparation is part of the chat domain's library.
set(suite_module chat)
