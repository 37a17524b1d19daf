qarvel_bench(bench_gui_dialog SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui_dialog.cpp DEPS platform_gui)
