# The bridge test drives the real program, whose turns stream from a fake provider on 127.0.0.1.
add_dependencies(test_sandbox quillmere)
target_sources(test_sandbox PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_sandbox PRIVATE PkgConfig::HTTPLIB)
