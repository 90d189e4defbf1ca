# The turn's tests stream from a fake provider on 127.0.0.1.
target_sources(test_chat_turn PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_chat_turn PRIVATE PkgConfig::HTTPLIB)
# The tool-output bridge test drives the real program.
add_dependencies(test_chat_turn quillmere)
