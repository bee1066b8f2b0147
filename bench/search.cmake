# Search through a generated tree; bench/search.sh runs it beside find(1).
add_executable(bench_search search_bench.cpp)
target_link_libraries(bench_search PRIVATE kelvarin_fileops)
