target_link_libraries(test_seed PRIVATE PkgConfig::HTTPLIB)
