qarvel_bench(bench_platform_events SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_events.cpp
             DEPS platform_system platform_input)
