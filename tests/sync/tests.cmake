# The engine lives in the agent core; its tests open databases made by the program's migrations.
target_link_libraries(test_${mod} PRIVATE qm_agent_core)
