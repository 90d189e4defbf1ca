# The conversation command tests drive the real program through its headless bridge.
add_dependencies(test_commands quillmere)
target_link_libraries(test_commands PRIVATE PkgConfig::HTTPLIB)
