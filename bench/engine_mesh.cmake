qarvel_bench(bench_engine_mesh SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_mesh.cpp
             DEPS engine driver3d_dx9)
