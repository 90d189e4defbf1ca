# The provider tests run fake providers on 127.0.0.1 with cpp-httplib.
target_link_libraries(test_agent_core PRIVATE PkgConfig::HTTPLIB)
