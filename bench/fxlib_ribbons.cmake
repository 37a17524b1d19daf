qarvel_bench(bench_fxlib_ribbons SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_ribbons.cpp
             DEPS fxlib driver3d_dx9)
