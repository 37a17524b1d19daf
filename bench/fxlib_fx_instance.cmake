qarvel_bench(bench_fxlib_fx_instance SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_fx_instance.cpp
             DEPS fxlib driver3d_dx9)
