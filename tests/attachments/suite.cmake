# Attachments span the chat domain (storage, model inputs, the message builder) and the
# document commands above it; the suite links the command layer, which holds both.
set(suite_module commands)
