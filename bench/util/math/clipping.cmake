qarvel_bench(bench_clipping SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipping.cpp DEPS util_math)
