find_package(LibLZMA REQUIRED)
qarvel_bench(bench_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive.cpp DEPS util LibLZMA::LibLZMA)
