# Helpers shared by every folder's CMakeLists.txt.

macro(qarvel_add_folder dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# Warnings for the project's own code; third-party headers come in as SYSTEM.
function(qarvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()

# qarvel_library(<target> [DEPS <libs>...])
# A library made of every .cpp/.c in the calling folder (not its subfolders).
function(qarvel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  qarvel_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QARVEL_LIBRARIES ${target})
endfunction()

# Writes every library of qarvel_library with its folder and the libraries it links directly, a
# line each, for the test that holds each library's includes to its links. Called once every
# library is declared.
function(qarvel_write_layout file)
  get_property(libraries GLOBAL PROPERTY QARVEL_LIBRARIES)
  set(lines "")
  foreach(library ${libraries})
    get_target_property(folder ${library} SOURCE_DIR)
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    string(APPEND lines "${library}\t${folder}\t${links}\n")
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()

# qarvel_test(<target> DEPS <libs>... [HEADLESS])
# One GoogleTest executable from every .cpp in the calling folder, registered with CTest.
# HEADLESS tests run on SDL's off-screen video driver and the dummy audio driver.
function(qarvel_test target)
  cmake_parse_arguments(ARG "HEADLESS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QARVEL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/private_temp_dir.cpp)
  qarvel_warnings(${target})
  # Test bodies are long runs of assertions that -O2 spends most of the build on; they run
  # the libraries' code, which keeps its own optimisation, so -O1 costs the suite nothing.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  if(QARVEL_SANITIZE)
    # Leaks are reported at exit, after the GL driver would be unloaded: its stacks would
    # show as unknown frames. Sanitized test programs keep every shared library loaded.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/keep_libraries_loaded.cpp)
  endif()
  if(ARG_HEADLESS)
    # Set from inside the program: a list given to gtest_discover_tests' PROPERTIES is split apart.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/headless_env.cpp)
  endif()
  gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
endfunction()

# qarvel_bench(<target> DEPS <libs>...): a Google Benchmark executable from the listed sources.
function(qarvel_bench target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  qarvel_warnings(${target})
  add_dependencies(benchmarks ${target})
endfunction()
