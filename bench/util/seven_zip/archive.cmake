find_package(LibLZMA REQUIRED)
qarvel_bench(bench_archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
             DEPS util_seven_zip LibLZMA::LibLZMA)
# The reader's arm runs in a program of its own (see archive_reader.cpp), beside bench_archive.
add_executable(archive_reader ${CMAKE_CURRENT_LIST_DIR}/archive_reader.cpp)
target_link_libraries(archive_reader PRIVATE util_seven_zip)
qarvel_warnings(archive_reader)
add_dependencies(bench_archive archive_reader)
