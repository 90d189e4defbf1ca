# The window test drives GTK itself (answers a dialog, makes an image) and opens the window
# module from beside the test program. GTK's headers are given to that one file, so that the rest
# of the suite compiles as in the folders without window tests (and a compiler cache shares its
# objects between them).
if(QM_WINDOW_TESTS)
  target_link_libraries(test_shell PRIVATE $<LINK_ONLY:PkgConfig::GTK>)
  set(_gtk_includes ${GTK_INCLUDE_DIRS})
  list(TRANSFORM _gtk_includes PREPEND "-isystem")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/window_shell_test.cpp TARGET_DIRECTORY test_shell
                              PROPERTIES COMPILE_OPTIONS "${_gtk_includes};${GTK_CFLAGS_OTHER}")
  add_dependencies(test_shell quillmere_window)
endif()
