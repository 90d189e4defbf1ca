add_dependencies(test_sync_src quillmere)
target_link_libraries(test_sync_src PRIVATE PkgConfig::HTTPLIB)
