# The bridge tests drive the real program.
add_dependencies(test_library_commands quillmere)
