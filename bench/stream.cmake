qarvel_bench(bench_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stream.cpp DEPS util)
