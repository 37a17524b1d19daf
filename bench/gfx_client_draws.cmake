qarvel_bench(bench_gfx_client_draws SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gfx_client_draws.cpp
             DEPS platform_gfx)
