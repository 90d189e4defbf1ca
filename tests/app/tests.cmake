# The start-up tests run the real program as a child process.
add_dependencies(test_app quillmere)
