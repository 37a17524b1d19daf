qarvel_bench(bench_anim SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/anim.cpp DEPS anim)
