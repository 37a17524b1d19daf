find_package(LibLZMA REQUIRED)
qarvel_bench(bench_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive.cpp DEPS util LibLZMA::LibLZMA)
# The reader's arm runs in a program of its own (see archive_reader.cpp), beside bench_archive.
add_executable(archive_reader ${CMAKE_CURRENT_SOURCE_DIR}/archive_reader.cpp)
target_link_libraries(archive_reader PRIVATE util)
qarvel_warnings(archive_reader)
add_dependencies(bench_archive archive_reader)
