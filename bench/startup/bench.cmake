# The start-up benchmarks run the real program (and its window module).
add_dependencies(bench_startup quillmere)
