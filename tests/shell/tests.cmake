# The window test drives GTK itself (answers a dialog, makes an image) and opens the window
# module from beside the test program.
if(QM_WINDOW_TESTS)
  target_link_libraries(test_shell PRIVATE PkgConfig::GTK)
  add_dependencies(test_shell quillmere_window)
endif()
