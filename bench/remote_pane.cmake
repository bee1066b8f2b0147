# The remote window's server pane showing a big server folder (run by remote_pane.sh).
add_executable(bench_remote_pane ${CMAKE_CURRENT_LIST_DIR}/remote_pane_bench.cpp)
target_link_libraries(bench_remote_pane PRIVATE kelvarin_app)
target_include_directories(bench_remote_pane PRIVATE ${CMAKE_CURRENT_LIST_DIR})
