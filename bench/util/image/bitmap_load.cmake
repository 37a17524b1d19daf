# libpng is the peer PNG loading is measured against.
find_package(PNG REQUIRED)
qarvel_bench(bench_bitmap_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmap_load.cpp
             DEPS util_image ${FREEIMAGE_LIBRARY} PNG::PNG)
