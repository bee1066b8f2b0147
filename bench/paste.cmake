# Pasting (copy) a folder of 10,000 small files; bench/paste.sh runs it beside cp -r. The
# engine alone links only fileops, so that its start-up costs no more than cp's; the
# window's paste (with its progress) is a program of its own.
add_executable(bench_paste paste_bench.cpp)
target_link_libraries(bench_paste PRIVATE kelvarin_fileops)
add_executable(bench_paste_gui paste_gui_bench.cpp)
target_link_libraries(bench_paste_gui PRIVATE kelvarin_explorer)
