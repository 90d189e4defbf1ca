# Drives the real program over its bridge; the provider is a fake on 127.0.0.1.
add_dependencies(bench_chat_stream quillmere)
target_sources(bench_chat_stream PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_include_directories(bench_chat_stream PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_chat_stream PRIVATE PkgConfig::HTTPLIB)
