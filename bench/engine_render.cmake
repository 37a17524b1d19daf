qarvel_bench(bench_engine_render
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_render.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS engine driver3d_dx9)
