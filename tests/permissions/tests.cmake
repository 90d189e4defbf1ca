# The bridge test drives the real program; the card flow runs an agent against a fake provider.
add_dependencies(test_permissions quillmere)
target_sources(test_permissions PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_permissions PRIVATE PkgConfig::HTTPLIB)
