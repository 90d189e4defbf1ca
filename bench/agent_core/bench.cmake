# The agent loop benchmark talks to the tests' fake provider on 127.0.0.1.
target_sources(bench_agent_core PRIVATE ${CMAKE_SOURCE_DIR}/tests/agent_core/fake_provider.cpp)
target_link_libraries(bench_agent_core PRIVATE PkgConfig::HTTPLIB)
