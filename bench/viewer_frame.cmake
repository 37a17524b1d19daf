qarvel_bench(bench_viewer_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/viewer_frame.cpp DEPS viewer)
