qarvel_bench(bench_driver_draws SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver_draws.cpp
             DEPS driver3d_dx9)
