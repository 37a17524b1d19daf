qarvel_bench(bench_shade_tree_build
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shade_tree_build.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS sl driver3d_dx9)
