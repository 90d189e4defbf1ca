# The settings and search-index tests write and read settings through the catalogue's store,
# as the application does beside the conversation store.
target_link_libraries(test_store_conv PRIVATE qm_store_catalog)
