qarvel_bench(bench_driver_textures SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver_textures.cpp
    DEPS driver3d_dx9)
