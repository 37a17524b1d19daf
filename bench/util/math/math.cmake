qarvel_bench(bench_math SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math.cpp DEPS util)
