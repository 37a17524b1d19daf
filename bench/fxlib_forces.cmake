qarvel_bench(bench_fxlib_forces SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_forces.cpp DEPS fxlib)
