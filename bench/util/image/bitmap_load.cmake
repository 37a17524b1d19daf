qarvel_bench(bench_bitmap_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bitmap_load.cpp
             DEPS util ${FREEIMAGE_LIBRARY})
