qarvel_bench(bench_fxlib_emit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_emit.cpp DEPS fxlib)
