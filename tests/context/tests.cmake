# The generator test runs the real build-time tool.
add_dependencies(test_context qm_asset_gen)
target_link_libraries(test_context PRIVATE PkgConfig::BROTLI PkgConfig::SSL)
