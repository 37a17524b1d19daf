qarvel_bench(bench_engine_scene SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_scene.cpp DEPS engine)
