qarvel_bench(bench_metaball
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/metaball.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS engine driver3d_dx9)
