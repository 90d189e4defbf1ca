# The exit pass through the real program's headless bridge.
add_dependencies(test_sync_scheduler quillmere)
target_link_libraries(test_sync_scheduler PRIVATE PkgConfig::HTTPLIB)
# The focus test drives its own X server.
if(QM_WINDOW_TESTS)
  target_link_libraries(test_sync_scheduler PRIVATE X11)
endif()
