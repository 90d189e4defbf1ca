# The bridge tests drive the real program against a fake provider; the card flow runs an agent against one too.
add_dependencies(test_permissions quillmere)
target_sources(test_permissions PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_permissions PRIVATE PkgConfig::HTTPLIB)
