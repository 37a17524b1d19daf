qarvel_bench(bench_shader_cache
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shader_cache.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS driver3d_dx9)
