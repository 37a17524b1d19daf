qarvel_bench(bench_lua_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/lua_call.cpp DEPS util_lua)
