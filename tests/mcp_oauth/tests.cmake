# The bridge tests drive the real program.
add_dependencies(test_mcp_oauth quillmere)
