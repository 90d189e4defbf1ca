# Attachments live in the command layer (storage, model inputs, the message builder, the
# document commands); the suite links it.
set(suite_module commands)
