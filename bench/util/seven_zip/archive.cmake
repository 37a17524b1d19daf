find_package(LibLZMA REQUIRED)
qarvel_bench(bench_archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
             DEPS util_seven_zip LibLZMA::LibLZMA)
