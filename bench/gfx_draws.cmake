qarvel_bench(bench_gfx_draws SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gfx_draws.cpp DEPS platform_gfx)
if(TARGET bench_gfx_draws)
  # The same frame is also drawn in plain OpenGL, beside the device.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_EPOXY REQUIRED IMPORTED_TARGET epoxy)
  target_link_libraries(bench_gfx_draws PRIVATE PkgConfig::BENCH_EPOXY)
endif()
