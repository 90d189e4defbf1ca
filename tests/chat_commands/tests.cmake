# The bridge tests drive the real program.
add_dependencies(test_chat_commands quillmere)
