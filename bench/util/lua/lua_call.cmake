qarvel_bench(bench_lua_call SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lua_call.cpp DEPS util)
