# The start-up collector is checked through the real program.
add_dependencies(test_blob_sync quillmere)
