qarvel_bench(bench_volumetric_spot
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/volumetric_spot.cpp ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp
  DEPS engine driver3d_dx9)
target_compile_definitions(bench_volumetric_spot PRIVATE
  QARVEL_ENGINE_DATA="${PROJECT_SOURCE_DIR}/engine/data")
