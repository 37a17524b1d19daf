qarvel_bench(bench_clipping SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/clipping.cpp DEPS util)
