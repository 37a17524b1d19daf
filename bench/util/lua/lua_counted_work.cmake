qarvel_bench(bench_lua_counted_work SOURCES ${CMAKE_CURRENT_LIST_DIR}/lua_counted_work.cpp
             DEPS util_lua)
