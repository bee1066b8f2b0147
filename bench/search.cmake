# Search through a generated tree; bench/search.sh runs it beside find(1).
add_executable(bench_search search_bench.cpp
  ${PROJECT_SOURCE_DIR}/src/kelvarin/search.cpp ${PROJECT_SOURCE_DIR}/src/kelvarin/search.h)
target_link_libraries(bench_search PRIVATE kelvarin_files kelvarin_common)
