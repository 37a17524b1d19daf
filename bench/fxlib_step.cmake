qarvel_bench(bench_fxlib_step SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_step.cpp DEPS fxlib)
