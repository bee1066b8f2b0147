# Live preview of the multi-file rename dialog; bench/multi_rename.sh runs it.
add_executable(bench_multi_rename multi_rename_bench.cpp)
target_link_libraries(bench_multi_rename PRIVATE kelvarin_explorer)
