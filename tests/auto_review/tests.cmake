# Reviews run against a fake provider on 127.0.0.1; the command tests drive the real program.
target_sources(test_auto_review PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_auto_review PRIVATE PkgConfig::HTTPLIB)
add_dependencies(test_auto_review quillmere)
