qarvel_bench(bench_fxlib_binop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_binop.cpp DEPS fxlib)

# The same comparison with the particle library and the plain loop both built for the processor
# the benchmark is built on (-O3 -march=native), as a user building for their own machine would:
# a copy of the library from its own sources, so that every other program keeps the build's
# flags. Contraction into fused multiply-adds is off on both sides: the library's blend rounds its
# products apart whatever the flags, and a contracted loop would compute other values (the
# program times the contracted loop beside, as a figure of its own). Built only when asked for:
#     cmake --build <build> --target bench_fxlib_binop_native
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  get_target_property(fxlib_native_sources fxlib SOURCES)
  get_target_property(fxlib_native_links fxlib LINK_LIBRARIES)
  get_target_property(fxlib_native_options fxlib COMPILE_OPTIONS)
  add_library(fxlib_native STATIC EXCLUDE_FROM_ALL ${fxlib_native_sources})
  target_include_directories(fxlib_native PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(fxlib_native PUBLIC ${fxlib_native_links})
  target_compile_options(fxlib_native PUBLIC ${fxlib_native_options} -O3 -march=native
                                             -ffp-contract=off)

  add_executable(bench_fxlib_binop_native EXCLUDE_FROM_ALL
                 ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_binop.cpp)
  target_link_libraries(bench_fxlib_binop_native PRIVATE fxlib_native benchmark::benchmark
                                                         benchmark::benchmark_main)
  qarvel_warnings(bench_fxlib_binop_native)
  target_compile_definitions(bench_fxlib_binop_native PRIVATE QARVEL_BENCH_BUILT_NATIVE=1)
endif()
