qarvel_bench(bench_lua_shader_param SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lua_shader_param.cpp
             DEPS engine)
