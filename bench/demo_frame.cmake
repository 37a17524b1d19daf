qarvel_bench(bench_demo_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demo_frame.cpp
             DEPS demo_lib driver3d_dx9 platform_shader platform_system)
target_include_directories(bench_demo_frame PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_demo_frame PRIVATE QARVEL_DEMO_DATA="${PROJECT_SOURCE_DIR}/demo/data"
                           QARVEL_DEMO_RUN_DIR="${PROJECT_BINARY_DIR}/data")
# It draws the demo's own scene: built alone (scripts/bench bench_demo_frame), it makes it too.
if(TARGET demo_data)
  add_dependencies(bench_demo_frame demo_data)
endif()
