qarvel_bench(bench_fxlib_binop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_binop.cpp DEPS fxlib)
