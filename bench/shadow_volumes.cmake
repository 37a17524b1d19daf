qarvel_bench(bench_shadow_volumes
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shadow_volumes.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS engine driver3d_dx9)
target_include_directories(bench_shadow_volumes PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine)
target_compile_definitions(bench_shadow_volumes PRIVATE
  QARVEL_ENGINE_DATA="${PROJECT_SOURCE_DIR}/engine/data")
