# The bridge tests drive the real program; the fake provider services speak over cpp-httplib.
add_dependencies(test_provider_commands quillmere)
target_sources(test_provider_commands PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_provider_commands PRIVATE PkgConfig::HTTPLIB)
