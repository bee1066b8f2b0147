# "Sinkronkan" as the remote window runs it; bench/remote_sync.sh runs it beside lftp mirror.
add_executable(bench_remote_sync ${CMAKE_CURRENT_LIST_DIR}/remote_sync_bench.cpp)
target_link_libraries(bench_remote_sync PRIVATE kelvarin_remote_session)
target_include_directories(bench_remote_sync PRIVATE ${CMAKE_CURRENT_LIST_DIR})
