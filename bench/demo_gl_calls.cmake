find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# The tally puts its counters in front of OpenGL's entry points; the counted frame is the tests'.
qarvel_bench(bench_demo_gl_calls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demo_gl_calls.cpp
             DEPS demo_lib driver3d_dx9 platform_shader platform_system PkgConfig::EPOXY)
target_include_directories(bench_demo_gl_calls PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_demo_gl_calls PRIVATE QARVEL_DEMO_RUN_DIR="${PROJECT_BINARY_DIR}/data")
# It counts frames of the demo's own scene: built alone, it makes it too.
if(TARGET demo_data)
  add_dependencies(bench_demo_gl_calls demo_data)
endif()
