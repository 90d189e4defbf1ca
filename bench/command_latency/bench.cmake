# Drives the real program over its bridge, pinned to two cores; the provider is a fake on 127.0.0.1.
add_dependencies(bench_command_latency quillmere)
target_sources(bench_command_latency PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_include_directories(bench_command_latency PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_command_latency PRIVATE PkgConfig::HTTPLIB)
