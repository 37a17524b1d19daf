qarvel_bench(bench_gfx_draws SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gfx_draws.cpp DEPS platform_gfx)
