# Pasting (copy) a folder of 10,000 small files; bench/paste.sh runs it beside cp -r.
add_executable(bench_paste paste_bench.cpp)
target_link_libraries(bench_paste PRIVATE kelvarin_explorer)
