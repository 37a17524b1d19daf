# Instrumented builds. QARVEL_SANITIZE builds everything with AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer; QARVEL_FUZZ adds libFuzzer's coverage on top and builds the
# fuzz targets of tests/fuzz as fuzzers (clang only).
option(QARVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QARVEL_FUZZ "Build the fuzz targets with libFuzzer (clang, implies QARVEL_SANITIZE)" OFF)

if(QARVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QARVEL_FUZZ needs clang (CXX=clang++ CC=clang)")
  endif()
  set(QARVEL_SANITIZE ON CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QARVEL_SANITIZE)
  # Undefined behaviour stops the program, so that a test or a fuzzer sees it as a failure.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Called once every library is declared.
function(qarvel_sanitizer_exceptions)
  if(QARVEL_SANITIZE AND TARGET platform_shader)
    # glslang is built without run-time type information, which the check of dynamic types
    # needs for the classes the compiler front derives from it.
    target_compile_options(platform_shader PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

# Called once every program is declared. The demo's programs and the window test that runs them
# are not made by qarvel_test, yet run under the sanitizers in the whole suite: like the test
# programs they keep every shared library loaded, so that what the GL driver holds in its own
# variables is not reported as a leak once the driver is closed, and a leak inside a library is
# named by it.
function(qarvel_sanitized_programs)
  if(NOT QARVEL_SANITIZE)
    return()
  endif()
  foreach(program brindlemoor brindlemoor_grab demo_window_tests)
    if(TARGET ${program})
      target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/keep_libraries_loaded.cpp)
    endif()
  endforeach()
endfunction()
