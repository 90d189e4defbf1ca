# The read tool lives in the agent core; its benchmark needs nothing of the application.
set_target_properties(bench_read_tool PROPERTIES LINK_LIBRARIES "qm_agent_core;benchmark::benchmark_main")
