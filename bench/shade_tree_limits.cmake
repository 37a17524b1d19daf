qarvel_bench(bench_shade_tree_limits SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shade_tree_limits.cpp DEPS sl)
