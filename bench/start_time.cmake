# The demo's start to its first frame beside the least a start can take (start_floor): it runs
# the demo's program, so it is built with the programs (QARVEL_APPS).
if(TARGET brindlemoor)
  find_package(SDL2 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QARVEL_FLOOR_EPOXY REQUIRED IMPORTED_TARGET epoxy)
  add_executable(start_floor ${CMAKE_CURRENT_SOURCE_DIR}/start_floor.cpp)
  target_link_libraries(start_floor PRIVATE SDL2::SDL2 PkgConfig::QARVEL_FLOOR_EPOXY)
  qarvel_warnings(start_floor)
  qarvel_bench(bench_start_time SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/start_time.cpp)
  target_compile_definitions(bench_start_time PRIVATE
      QARVEL_DEMO_PROGRAM="$<TARGET_FILE:brindlemoor>"
      QARVEL_START_FLOOR="$<TARGET_FILE:start_floor>")
  add_dependencies(bench_start_time start_floor brindlemoor)
  if(TARGET demo_data)
    add_dependencies(bench_start_time demo_data)
  endif()
endif()
