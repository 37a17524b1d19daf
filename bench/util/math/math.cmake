qarvel_bench(bench_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/math.cpp DEPS util_math)
