qarvel_bench(bench_fxlib_color SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_color.cpp DEPS fxlib)
