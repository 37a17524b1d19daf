qarvel_bench(bench_lighting_pass
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lighting_pass.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS engine driver3d_dx9)
target_include_directories(bench_lighting_pass PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine)
