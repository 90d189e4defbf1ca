# The refusal-kind test runs both stores over one database.
target_link_libraries(test_store_catalog PRIVATE qm_store_conv)
