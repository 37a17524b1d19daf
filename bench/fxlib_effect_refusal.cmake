qarvel_bench(bench_fxlib_effect_refusal
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fxlib_effect_refusal.cpp DEPS fxlib)
target_compile_definitions(bench_fxlib_effect_refusal PRIVATE
  QARVEL_FUZZ_SEEDS="${PROJECT_SOURCE_DIR}/tests/data/fuzz/fuzz_effect")
