# The bridge test drives the real program, whose turns stream from a fake provider on 127.0.0.1.
add_dependencies(test_web_fetch quillmere)
target_sources(test_web_fetch PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_web_fetch PRIVATE PkgConfig::HTTPLIB)
