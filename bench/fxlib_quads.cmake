qarvel_bench(bench_fxlib_quads SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_quads.cpp
             DEPS fxlib driver3d_dx9)
