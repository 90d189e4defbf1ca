# The headless bridge's HTTP server.
target_link_libraries(qm_shell PRIVATE PkgConfig::MHD)
