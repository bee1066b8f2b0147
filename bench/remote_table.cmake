# The remote window's table actions at 100,000 rows (run by remote_table.sh).
add_executable(bench_remote_table ${CMAKE_CURRENT_LIST_DIR}/remote_table_bench.cpp)
target_link_libraries(bench_remote_table PRIVATE kelvarin_remote_window)
target_include_directories(bench_remote_table PRIVATE ${CMAKE_CURRENT_LIST_DIR})
