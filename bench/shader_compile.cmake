qarvel_bench(bench_shader_compile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile.cpp DEPS platform_shader)
