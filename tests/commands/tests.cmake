# The conversation command tests drive the real program through its headless bridge.
add_dependencies(test_commands quillmere)
target_link_libraries(test_commands PRIVATE PkgConfig::HTTPLIB)
# The PDF documents of the local-file tests are made by the read tool's fixtures.
target_sources(test_commands PRIVATE ${CMAKE_SOURCE_DIR}/tests/read_tool/fixtures.cpp)
