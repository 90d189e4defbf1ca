# The summary model is a fake provider on 127.0.0.1.
target_sources(test_chat_compaction PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(test_chat_compaction PRIVATE PkgConfig::HTTPLIB)
