qarvel_bench(bench_demo_scene_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demo_scene_load.cpp
             DEPS demo_data_lib engine anim)
