qarvel_bench(bench_fxlib_make SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_make.cpp DEPS fxlib)
