target_link_libraries(bench_commands PRIVATE PkgConfig::CURL)
