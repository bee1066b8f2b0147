# "Bandingkan" of the remote window over two panes of 100,000 rows (run by remote_compare.sh).
add_executable(bench_remote_compare ${CMAKE_CURRENT_LIST_DIR}/remote_compare_bench.cpp)
target_link_libraries(bench_remote_compare PRIVATE kelvarin_remote_window)
target_include_directories(bench_remote_compare PRIVATE ${CMAKE_CURRENT_LIST_DIR})
