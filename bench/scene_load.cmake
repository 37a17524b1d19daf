qarvel_bench(bench_scene_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scene_load.cpp DEPS engine)
