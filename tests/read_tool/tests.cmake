# The URL reads are tested against a local server on 127.0.0.1.
target_link_libraries(test_read_tool PRIVATE PkgConfig::HTTPLIB)
