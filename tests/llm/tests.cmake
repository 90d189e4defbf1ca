# The agent runtime's tests talk to fake providers and catalogue servers on 127.0.0.1.
target_sources(test_llm PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_llm PRIVATE PkgConfig::HTTPLIB)
